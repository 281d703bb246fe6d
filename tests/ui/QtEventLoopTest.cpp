// The Qt event loop passes the same contract as the epoll loop, inside the test QApplication.
#include <gtest/gtest.h>

#include "../support/EventLoopContract.h"
#include "net/TcpSocket.h"
#include "ui/QtEventLoop.h"

namespace {

struct QtFactory {
    static std::unique_ptr<kv::EventLoop> Make() { return std::make_unique<kvui::QtEventLoop>(); }
};

}  // namespace

namespace kvtest {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventLoopContract, QtFactory);
}  // namespace kvtest

// The desktop program runs the TCP layer on the Qt loop: a call, traffic both ways larger than
// the system buffers, and the close, on 127.0.0.1.
TEST(QtEventLoopTcpTest, ConnectionRunsOnTheQtLoop) {
    kvui::QtEventLoop loop;
    kv::TcpSocket listener(loop);
    std::unique_ptr<kv::TcpSocket> server;
    std::string serverGot, clientGot;
    bool clientClosed = false;
    int connected = -1;
    listener.SetAddress("127.0.0.1");
    listener.SetPort("0");
    listener.OnSessionAvailable = [&](kv::TcpSocket& l, int) {
        server = std::make_unique<kv::TcpSocket>(loop);
        server->OnDataAvailable = [&](kv::TcpSocket& s, int) { s.Receive(serverGot, 32768); };
        ASSERT_TRUE(server->Adopt(l.Accept()));
    };
    ASSERT_TRUE(listener.Listen());

    kv::TcpSocket client(loop);
    client.OnSessionConnected = [&](kv::TcpSocket&, int e) { connected = e; };
    client.OnDataAvailable = [&](kv::TcpSocket& s, int) { s.Receive(clientGot, 32768); };
    client.OnSessionClosed = [&](kv::TcpSocket&, int) { clientClosed = true; };
    client.SetAddress("127.0.0.1");
    client.SetPort(std::to_string(listener.LocalPort()));
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(kvtest::WaitFor(loop, [&] { return connected == 0 && server; }));

    const std::string up(8u << 20, 'u'), down(8u << 20, 'd');
    client.Send(up);
    server->Send(down);
    ASSERT_TRUE(kvtest::WaitFor(
        loop, [&] { return serverGot.size() == up.size() && clientGot.size() == down.size(); },
        60000));
    EXPECT_TRUE(serverGot == up);
    EXPECT_TRUE(clientGot == down);
    server->Close();
    EXPECT_TRUE(kvtest::WaitFor(loop, [&] { return clientClosed; }));
}
