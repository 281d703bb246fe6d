#include "ui/TfMain.h"

#include <gtest/gtest.h>
#include <QTreeWidget>

TEST(TfMain, ShowsCaptionAndPeerColumns) {
    kvui::TfMain w;
    w.show();
    EXPECT_EQ(w.windowTitle(), "Korvanta Net");
    auto* h = w.PeerList()->headerItem();
    ASSERT_EQ(w.PeerList()->columnCount(), 5);
    const char* cols[] = {"Peer Name", "Status", "IP Address", "Port", "Since"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(h->text(i), cols[i]);
    EXPECT_EQ(w.PeerList()->topLevelItemCount(), 0);
}
