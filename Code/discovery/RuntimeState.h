// The runtime values of one installation that several parts read and write: the main
// timer's clock values, the connection flags, and the bookkeeping of address discovery.
// Nothing here is saved to disk (WorkOnline is loaded from and saved to kvnet.con by the
// installation). One RuntimeState lives in each installation and is passed by reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct RuntimeState {
    // --- Main timer (written by MainController at every 100 ms tick) ---
    std::int64_t TickMs = 0;   // clock milliseconds captured at the current tick
    std::int64_t Seconds = 0;  // TickMs / 1000; the time base of every "every n seconds" rule

    // --- Connection (read by everyone) ---
    bool WorkOnline = true;       // the work-online switch; loaded from [System] at start
    bool Online = false;          // a usable connection was detected (IPConnect)
    std::string MyIP;             // own dotted address to publish; empty while unknown
    bool SignedIn = false;        // own address is published (hub client or mail exchange)
    bool PortTestWanted = false;  // ask the hub once for a reachability test of the own port
    bool SignOutShown = false;    // the sign-out wait is running (the hub makes no scan then)

    // --- Own-address detection (IPConnect) ---
    std::int64_t LastCheckTime = 0;  // Seconds of the last detection pass; 0 forces one
    bool AskedOutside = false;       // the address was sought from the hub or an address page

    // --- Hub client ---
    std::string AdpoToAdd;          // own adpo waiting to be registered
    std::string AdpoToRemove;       // one adpo waiting to be removed (a new request overwrites it)
    std::string MyListedAdpo;       // own adpo as the hub lists it
    std::int64_t LastScanTime = 0;  // also the mail exchange's last mailbox check; 0 = at once
    std::int64_t LastRemoveTime = 0;  // last remove request

    // --- Mail exchange ---
    std::string MyMailUidl;            // UIDL of the own address mail in the mailbox
    std::string UidlToDelete;          // UIDL of one mail to delete at the next chance
    std::string PendingMailBody;       // address mail waiting to be sent
    std::int64_t LastSentTime = 0;     // last successful send; 0 = not sent since the reset
    std::int64_t LastSendTryTime = 0;  // last attempt to send the mail body

    // Adpos of the other peers found by the last hub scan or mailbox check.
    std::vector<std::string> NodeList;

    // The own adpo: MyIP + ":" + port.
    std::string OwnAdpo(const std::string& myPort) const { return MyIP + ":" + myPort; }
};

}  // namespace kv
