/*
 * Moves socket events into a session. A read lands directly in the session's receive room and is
 * committed by its length, while the sent and closed events go to DataSent and ResetSession.
 */
#include "protocol/PeersTcp.h"

namespace kv {

bool ReceiveInto(TcpSocket& socket, TPeer& peer) {
    if (!peer.WantsInput()) {
        // Not read: the socket waits until the session resumes it (back-pressure).
        peer.InputDeclined();
        return true;
    }
    const std::size_t capacity = peer.ReceiveCapacity();
    const std::int64_t n = socket.Receive(peer.ReceiveRoom(capacity), capacity);
    if (n < 0) return false;
    peer.CommitReceived(static_cast<std::size_t>(n));
    return true;
}

void RouteSocketToSession(TcpSocket& socket, TPeer& peer) {
    socket.OnDataAvailable = [&peer](TcpSocket& s, int error) {
        // Only error-free events lead to a read; the session learns of a closed connection through
        // OnSessionClosed.
        if (error == 0) ReceiveInto(s, peer);
    };
    socket.OnDataSent = [&peer](TcpSocket&, int) { peer.DataSent(); };
    socket.OnSessionClosed = [&peer](TcpSocket&, int) { peer.ResetSession(); };
}

}  // namespace kv
