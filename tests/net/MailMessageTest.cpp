/*
 * Checks the helpers that the POP3 and SMTP clients use to turn values into protocol text and to
 * read it back. Each test passes literal inputs and compares the exact strings, so any change of a
 * byte in a helper fails here. The inputs cover three things: line breaks hidden in arguments,
 * header values and addresses; the POP3 status, UIDL and point-stuffed lines as a server sends
 * them; and the SMTP reply, date, header and data block as the client writes them.
 */
#include "net/MailMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(MailMessage, KeepsLineBreaksOutOfCommandsAndHeaders) {
    // CR, LF and NUL are dropped outright, so the text joins into one argument and cannot start a
    // second command.
    EXPECT_EQ(kv::CommandArgument("kvtest\r\nDELE 1"), "kvtestDELE 1");
    EXPECT_EQ(kv::CommandArgument(std::string("a\0b\n", 4)), "ab");
    // Each CR and each LF becomes a space instead, so the injected Bcc stays inside the one header
    // line.
    EXPECT_EQ(kv::HeaderValue("Bob\r\nBcc: x@y: Korvanta Net Peer configuration"),
              "Bob  Bcc: x@y: Korvanta Net Peer configuration");
    const struct {
        const char* address;
        const char* path;
    } paths[] = {
        {"kvtest@kvtest.test", "<kvtest@kvtest.test>"},
        {"Kv <kvtest@kvtest.test>", "Kv <kvtest@kvtest.test>"},
        {"<half", "<<half>"},
        {"", "<>"},
        {"a@b>\r\nRCPT TO:<c@d", "a@b>RCPT TO:<c@d"},  // stays one line
    };
    // In the last case the brackets are kept as given and only the line break goes, so one RCPT
    // command cannot become two.
    for (const auto& p : paths) EXPECT_EQ(kv::SmtpPath(p.address), p.path) << p.address;
}

TEST(MailMessage, ReadsPop3AnswersAndUidlLines) {
    EXPECT_TRUE(kv::IsPop3Ok("+OK Dovecot ready."));
    EXPECT_TRUE(kv::IsPop3Ok("+OK"));
    EXPECT_FALSE(kv::IsPop3Ok("-ERR [AUTH] Authentication failed."));
    // Too short to hold "+OK".
    EXPECT_FALSE(kv::IsPop3Ok("+O"));
    EXPECT_EQ(kv::Pop3Unstuff(".."), ".");
    EXPECT_EQ(kv::Pop3Unstuff("..hidden"), ".hidden");
    // Only a doubled point at the start of a line is undone. A single leading point and later
    // points stay.
    EXPECT_EQ(kv::Pop3Unstuff(".x"), ".x");
    EXPECT_EQ(kv::Pop3Unstuff("a.."), "a..");

    const struct {
        const char* line;
        int number;  // 0: refused
        const char* uidl;
    } cases[] = {
        {"1 000000010000abcd", 1, "000000010000abcd"},
        {"12   uid with spaces  ", 12, "uid with spaces"},
        {" 3 x", 3, "x"},
        {"1", 0, ""},
        {"1 ", 0, ""},
        {"x 1", 0, ""},
        {"0 a", 0, ""},
        {"-1 a", 0, ""},
        {"1x a", 0, ""},
        {"99999999999999 a", 0, ""},
    };
    // Accepts leading spaces, drops trailing ones and keeps the spaces inside. The number must be
    // all digits, greater than 0 and within range, and a UIDL must follow it.
    for (const auto& c : cases) {
        const auto parsed = kv::ParseUidlLine(c.line);
        EXPECT_EQ(parsed.has_value(), c.number != 0) << c.line;
        if (parsed) {
            EXPECT_EQ(parsed->number, c.number) << c.line;
            EXPECT_EQ(parsed->uidl, c.uidl) << c.line;
        }
    }
}

TEST(MailMessage, CollectsMultiLineSmtpReplies) {
    kv::SmtpReply reply;
    // Add returns false while the code is followed by "-", and true on the line that ends the
    // reply.
    EXPECT_FALSE(reply.Add("250-mail.kvtest.test"));
    EXPECT_FALSE(reply.Add("250-AUTH PLAIN LOGIN"));
    EXPECT_TRUE(reply.Add("250 CHUNKING"));
    EXPECT_EQ(reply.Code(), 250);
    EXPECT_EQ(reply.Lines().size(), 3u);
    EXPECT_EQ(reply.Last(), "250 CHUNKING");
    reply.Clear();
    EXPECT_TRUE(reply.Add("235"));
    EXPECT_EQ(reply.Code(), 235);
    reply.Clear();
    // A line without a code ends the reply at once, with code 0, like the "not a reply" case of
    // the client test.
    EXPECT_TRUE(reply.Add("hello"));
    EXPECT_EQ(reply.Code(), 0);
}

TEST(MailMessage, FormatsTheDateInGreenwichTime) {
    const struct {
        std::time_t when;
        const char* text;
    } cases[] = {
        {0, "Thu, 1 Jan 1970 00:00:00 GMT"},
        {1796547251, "Sun, 6 Dec 2026 08:54:11 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1767225599, "Wed, 31 Dec 2025 23:59:59 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(kv::SmtpDate(c.when), c.text);
}

TEST(MailMessage, BuildsTheHeaderInItsOrder) {
    kv::SmtpHeader header;
    header.from = "kvtest@kvtest.test";
    header.replyTo = "kvtest@kvtest.test";
    header.to = "box@kvtest.test";
    header.subject = "Ann\r\n: Korvanta Net Peer configuration";
    const std::vector<std::string> expected = {
        "Reply-To: kvtest@kvtest.test",
        "From: kvtest@kvtest.test",
        "To: box@kvtest.test",
        "Subject: Ann  : Korvanta Net Peer configuration",
        "Sender: kvtest@kvtest.test",
        "Mime-Version: 1.0",
        "Content-Type: text/plain; charset=\"iso-8859-1\"",
        "Date: Sun, 6 Dec 2026 08:54:11 GMT",
        "X-Mailer: ICS SMTP Component V2.32",
    };
    // Reply-To comes before From, and Sender is filled from From when it is not set.
    EXPECT_EQ(kv::SmtpHeaderLines(header, 1796547251), expected);

    // Subject is sent even when empty; an explicit Sender wins over From.
    kv::SmtpHeader bare;
    bare.sender = "s@x";
    const auto lines = kv::SmtpHeaderLines(bare, 0);
    // Empty Reply-To, From and To are left out, while Subject is always written, so it comes first
    // here.
    EXPECT_EQ(lines[0], "Subject: ");
    EXPECT_EQ(lines[1], "Sender: s@x");
}

TEST(MailMessage, StuffsPointsAndCannotEndTheDataEarly) {
    const std::string data =
        kv::SmtpData({"Subject: x"},
                     {"first", ".", "..two", "", "a.b", "evil\r\n.\r\nMAIL FROM:<x>", "cr\rlf\n"});
    EXPECT_EQ(data,
              "Subject: x\r\n"
              "\r\n"
              "first\r\n"
              "..\r\n"
              "...two\r\n"
              "\r\n"
              "a.b\r\n"
              "evil\r\n"
              "..\r\n"
              "MAIL FROM:<x>\r\n"
              "cr\r\n"
              "lf\r\n"
              "\r\n"
              ".\r\n");
}
