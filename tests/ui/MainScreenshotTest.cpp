// Pictures of the main window for a person to look at: two peers "Ready" with the log, the
// plain list, and the banner of a window working offline. Written only when
// KV_SCREENSHOT_DIR names a folder (ctest's ui.screenshots runs them on a virtual X display).
#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include "protocol/ForAll.h"

#include <cstdlib>

#include "platform/Clock.h"
#include "protocol/Peers.h"
#include "support/TestInstallation.h"
#include "ui/AppFixture.h"
#include "ui/BannerPanel.h"

#include <QLabel>

namespace {

using kvtest::AppUnderTest;
using kvtest::FreePort;

class MainScreenshots : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* dir = std::getenv("KV_SCREENSHOT_DIR");
        if (!dir || !*dir) GTEST_SKIP() << "KV_SCREENSHOT_DIR is not set";
        dir_ = QString::fromLocal8Bit(dir);
        ASSERT_TRUE(QDir().mkpath(dir_));
    }

    void Shoot(AppUnderTest& t, const QString& name) {
        kvui::TfMain& w = t.Main();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 5000));
        kvtest::RunFor(t.Loop(), 300);
        const QString path = dir_ + "/" + name + ".png";
        ASSERT_TRUE(w.grab().save(path)) << path.toStdString();
    }

    QString dir_;
};

TEST_F(MainScreenshots, TwoPeersReadyWithLog) {
    // The key is stored scrambled, as the settings dialog writes it.
    const std::string storedKey = "MyKey=" + kv::EncodePswd("secret") + "\n";
    AppUnderTest t(kvtest::LocalSettings("desk", FreePort()) + storedKey);
    ASSERT_TRUE(t.app->Start());
    kv::SystemClock clock;
    const std::string key = "ConnectionMethod=2\nIntranet=1\n" + storedKey;
    kvtest::TestInstallation bob(t.Loop(), clock, "bob", FreePort(), key);
    kvtest::TestInstallation carol(t.Loop(), clock, "carol", FreePort(), key);
    for (auto* peer : {&bob, &carol}) {
        (*peer)->Start();
        (*peer)->Peers().StartListening();
    }
    t.app->Inst().SetSeedNodes({bob.Adpo(), carol.Adpo()});
    ASSERT_TRUE(t.WaitFor([&] {
        int ready = 0;
        for (int row = 0; row < t.Model().rowCount(); ++row)
            ready += t.Model().PeerAt(row)->State() == kv::psReady ? 1 : 0;
        return ready == 2;
    }));
    t.SelectRow(0);
    // The status bar follows at its next refresh (at most every two seconds).
    ASSERT_TRUE(t.WaitFor([&] {
        return t.app->Inst().Controller().View().statusText.rfind("Waiting to Sign-in!", 0) == 0;
    }));
    Shoot(t, "main-two-peers-ready");

    t.Main().actViewPeerDetails->trigger();
    Shoot(t, "main-plain-list");
}

TEST_F(MainScreenshots, WorkingOffline) {
    AppUnderTest t("[Settings]\nMyName=desk\n[System]\nWorkOnline=0\n");
    ASSERT_TRUE(t.app->Start());
    ASSERT_TRUE(
        t.WaitFor([&] { return t.Main().Banner()->Label()->text() == "Working Offline!"; }));
    Shoot(t, "main-offline-banner");
}

}  // namespace
