// The prompts and menus of the programs that the dialogue and end-to-end
// tests both wait for, exactly as the programs print them ("\n" for a new
// line).
#pragma once

#include <string>

namespace rig::prompts {

// svc00 and svc04
inline const std::string kDataBits = "\nSelect Data Bits  5)  6)  7)  8)  : ";
// The spacing is part of the prompt, the blank after the last colon included.
inline const std::string kStopBits = "\nSelect Stop Bits  1)  2)  : ";
inline const std::string kParity = "\nSelect Parity  N)one   O)dd   E)ven  : ";
// Eight choices, A to H, where A covers two rates. No colon ends this menu, unlike the prompts
// above.
inline const std::string kRate00 =
    "\nSelect Rate :  A) 110/19200  B) 150   C) 300   D) 600  \n"
    "               E) 1200       F) 2400  G) 4800  H) 9600 ";
inline const std::string kRate04 =
    "\nSelect Rate :  A) 110     B) 150   C) 300    D) 600    E) 1200   F) 2400   \n"
    "               G) 4800    H) 9600  I) 19200  J) 38400  K) 57600  L) 76800  \n"
    "               M) 115.2k  N) 50    O) 75     P) 134    Q) 200    R) 1800 ";
// No leading line break here, unlike the other prompts of this group.
inline const std::string kBreak = "Set Break ? (Y/*) : ";

// svc05
inline const std::string kDirection = "\nR)ead      W)rite  : ";
// DTR changes with every letter and RTS with every second one: B raises DTR alone, C RTS alone.
inline const std::string kSettings =
    "Select Settings : "
    "\nA) DTR : LOW   RTS : LOW "
    "\nB) DTR :  HI   RTS : LOW "
    "\nC) DTR : LOW   RTS :  HI "
    "\nD) DTR :  HI   RTS :  HI ";

// svc07
inline const std::string kBreakTime =
    "\nEnter Break time in 10's of milleseconds : "
    "\nEnter 0 for default break time : ";

// svc1e
inline const std::string kSoftware =
    "\nSoftware Flow Control (XON/XOFF) \n\nN)one\nT)x Flow\nR)x Flow\nB)oth    : ";
inline const std::string kNewCharacters = "\nSet New XON/XOFF Characters ? (Y/*) : ";
inline const std::string kXon = "\nEnter New XON Char (Hex) : ";
inline const std::string kXoff = "\nEnter New XOFF Char (Hex) : ";
inline const std::string kReceive =
    "\n\nHardware RX Flow Control \n\nN)one\nD)TR Flow\nR)TS Flow\nB)oth    : ";
// Letters differ in meaning from the receive menu: B is both lines there and DSR alone here, D is
// DTR there and CTS with DSR here.
inline const std::string kTransmit =
    "\n\nHardware TX Flow Control \n\nN)one\nA) CTS Flow\nB) DSR Flow\nC) DCD Flow"
    "\nD) CTS & DSR Flow\nE) CTS & DCD Flow\nF) DSR & DCD Flow\nG) ALL             : ";

// svcfe
inline const std::string kPacing =
    "\nEnter Pacing : \nA) None   B) Rx XONXOFF  C) Tx XONXOFF  D) Rx & Tx XONXOFF ";

// svc1c and svc1b
inline const std::string kSetMarkMenu =
    "\nA) Set TX Low Water \nB) Set RX Low Water \nC) Set RX High Water : ";
// Same letters as the set menu; only Get in place of Set tells them apart.
inline const std::string kGetMarkMenu =
    "\nA) Get TX Low Water \nB) Get RX Low Water \nC) Get RX High Water : ";

}  // namespace rig::prompts
