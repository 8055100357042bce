// The suite's version, as the build names it (CMakeLists.txt's project()).
#pragma once

#ifndef PORTBIOS_VERSION
#define PORTBIOS_VERSION "unknown"
#endif
