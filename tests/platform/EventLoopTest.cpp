#include <gtest/gtest.h>
#include <poll.h>

#include "support/EventLoopContract.h"

namespace {

struct EpollFactory {
    static std::unique_ptr<kv::EventLoop> Make() { return kv::MakeEventLoop(); }
};

}  // namespace

namespace kvtest {
INSTANTIATE_TYPED_TEST_SUITE_P(Epoll, EventLoopContract, EpollFactory);

// Readiness fetched before a nested round is checked again afterwards: the nested round has
// already drained the second pair, so its callback must not run on stale readiness.
TEST(EpollLoopTest, NoStaleReadinessAfterANestedRound) {
    auto loop = kv::MakeEventLoop();
    SocketPair p, q;
    int qCalls = 0, emptyReads = 0;
    bool nested = false;
    loop->WatchFd(p.a, kv::kIoRead, [&](unsigned) {
        p.ReadA(16);
        if (!nested) {
            nested = true;
            loop->ProcessEvents(0);
        }
    });
    loop->WatchFd(q.a, kv::kIoRead, [&](unsigned) {
        ++qCalls;
        if (q.ReadA(16).empty()) ++emptyReads;
    });
    p.WriteB("p");
    q.WriteB("q");
    pollfd fds[2] = {{p.a, POLLIN, 0}, {q.a, POLLIN, 0}};
    ASSERT_EQ(poll(fds, 2, 5000), 2);  // both ready before the round starts
    ASSERT_TRUE(WaitFor(*loop, [&] { return nested && qCalls > 0; }));
    RunFor(*loop, 30);
    EXPECT_EQ(emptyReads, 0);
}

}  // namespace kvtest
