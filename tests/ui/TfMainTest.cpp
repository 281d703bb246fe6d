/*
 * Checks the main window's caption and its empty five-column peer list, and that settings loaded
 * from kvnet.con in a temporary folder are written back on destruction, keeping foreign sections
 * and layout keys.
 */
#include "ui/TfMain.h"

#include <gtest/gtest.h>
#include <QTreeWidget>

#include "platform/IniFile.h"
#include "support/TempDir.h"

TEST(TfMain, ShowsCaptionAndPeerColumns) {
    kvtest::TempDir dir;
    kvui::TfMain w(dir.str());
    w.show();
    EXPECT_EQ(w.windowTitle(), "Korvanta Net");
    auto* h = w.PeerList()->headerItem();
    ASSERT_EQ(w.PeerList()->columnCount(), 5);
    const char* cols[] = {"Peer Name", "Status", "IP Address", "Port", "Since"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h->text(i), cols[i]);
    EXPECT_EQ(w.PeerList()->topLevelItemCount(), 0);
}

TEST(TfMain, LoadsSettingsAndWritesThemBackWithLayoutKeepingForeignKeys) {
    kvtest::TempDir dir;
    dir.Write("kvnet.con",
              "[Settings]\nMyName=Desk1\nMyPort=7001\n[Other]\nKeep=me\n"
              "[Layout]\nfMainWidth=555\nfTaskLeft=12\n[System]\nWorkOnline=0\n");
    {
        kvui::TfMain w(dir.str());
        EXPECT_EQ(w.Settings().MyName, "Desk1");
        EXPECT_EQ(w.Settings().MyPort, "7001");
        EXPECT_EQ(w.width(), 555);
        EXPECT_FALSE(w.WorkOnline());
        w.Settings().MyPort = "7002";
    }
    kv::IniFile file;
    ASSERT_TRUE(file.Load(dir.str() + "kvnet.con"));
    EXPECT_EQ(file.ReadString("Settings", "MyPort", ""), "7002");
    EXPECT_EQ(file.ReadString("Other", "Keep", ""), "me");
    EXPECT_EQ(file.ReadInteger("Layout", "fTaskLeft", 0), 12);
    EXPECT_EQ(file.ReadInteger("Layout", "fMainWidth", 0), 555);
    EXPECT_EQ(file.ReadString("System", "WorkOnline", ""), "0");
    // This key was absent from the input, so finding it shows every setting is written, not only
    // the keys that were read.
    EXPECT_TRUE(file.HasKey("Settings", "UseCompression"));
}
