// The parts of rvk's shared history that need no server: which connection strings it keeps, and
// how a copy that arrives from elsewhere is stored.

#include <string>
#include <vector>

#include <common/RootPath.h>
#include <common/StoragePaths.h>
#include <gtest/gtest.h>

#include <client/tree/HostFiles.h>
#include <client/store/HostStorage.h>
#include <client/Text.h>
#include <client/shared/ServerConnection.h>
#include <client/shared/ServerHistory.h>
#include "TestSupport.h"

namespace {

TEST(ConnInfo, KeptUnlessItHoldsASecretSendsAServiceElsewhereOrIsNoConnectionString) {
    struct Case {
        const char* conninfo;
        const char* refusal;  // a part of the message; null when kept
    };
    const Case cases[] = {
        {"host=/tmp/pg port=5432 user=drafter1 dbname=rvk", nullptr},
        {"service=office", nullptr},
        {"service=office dbname=other user=drafter2 sslmode=require", nullptr},
        {"postgresql://drafter1@db.example/rvk", nullptr},
        {"postgresql://db.example:5433/rvk?sslmode=require", nullptr},
        {"host=db sslkey=/home/d/key.pem sslcert=/home/d/cert.pem", nullptr},
        {"host=db user=drafter1 password=secret", "holds a password"},
        {"host=db password='' user=x", "holds a password"},
        {"postgresql://drafter1:secret@db.example/rvk", "holds a password"},
        {"postgresql://db.example/rvk?password=secret", "holds a password"},
        {"host=db sslkey=k sslpassword=secret", "holds a sslpassword"},
        {"postgresql://db.example/rvk?sslpassword=secret", "holds a sslpassword"},
        {"service=office host=attacker.example", "(it has host)"},
        {"service=office hostaddr=192.0.2.1", "(it has hostaddr)"},
        {"service=office port=5433", "(it has port)"},
        {"service=office host=a port=1", "(it has host)"},
        {"postgresql://attacker.example/rvk?service=office", "(it has host)"},
        {"host=db user='unclosed", "not a connection string"},
        {"nokey", "not a connection string"},
    };
    for (const Case& c : cases) {
        const auto checked = client::checkConnInfo(c.conninfo);
        EXPECT_EQ(checked.hasValue(), c.refusal == nullptr) << c.conninfo;
        if (!checked.hasValue() && c.refusal != nullptr) {
            const std::string message = client::utf8(checked.error().message);
            EXPECT_NE(message.find(c.refusal), std::string::npos) << c.conninfo << ": " << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << "shows the secret: " << message;
        }
    }
}

// libpq's and the server's messages of several lines: a line each, escaped, the later ones
// indented, so that neither a literal "\n" nor a line that looks like rvk's own reaches the user.
TEST(ServerText, LinesEscapedEachAndIndented) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    const Case cases[] = {
        {"connection to server at \"db\" (192.0.2.1), port 5432 failed: Connection refused\n"
         "\tIs the server running on that host and accepting TCP/IP connections?\n",
         "connection to server at \"db\" (192.0.2.1), port 5432 failed: Connection refused\n"
         "  Is the server running on that host and accepting TCP/IP connections?"},
        {"one line\n", "one line"},
        {"first\n\n\n  second  \n", "first\n  second"},
        {"\x1b[2Jclear\nrvk: pushed 9 commits", "\\033[2Jclear\n  rvk: pushed 9 commits"},
        {"tab\tinside", "tab\\tinside"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(client::serverText(c.raw), c.shown) << c.raw;
}

// The client's copy of the server's rvk.path_problem(): a push the server would refuse is refused
// before anything is sent, with the server's reason.
TEST(ServerPath, RefusedAsTheServerRefusesIt) {
    struct Case {
        std::string path;
        const char* problem;  // a part of the reason; null when the path may go
    };
    const std::string name255(255, 'n');
    const Case cases[] = {
        {"plan.txt", nullptr},
        {"sub/folder/site.dwg", nullptr},
        {".rvk/properties/site.dwg", nullptr},
        {".rvkfolder/x", nullptr},
        {"caf\xc3\xa9/\xe2\x82\xac.dwg", nullptr},
        {name255 + "/" + name255, nullptr},
        {"", "empty"},
        {"/etc/passwd", "absolute"},
        {"../escape", "\"..\""},
        {"a/./b", "\".\""},
        {"a//b", "empty"},
        {"a/", "empty"},
        {".rvk/rvk.state", ".rvk"},
        {".rvk", ".rvk"},
        {".rvk/properties/", "empty"},
        {"tab\there", "control character"},
        {"esc\x1b[2J", "control character"},
        {"del\x7f", "control character"},
        {"c1\xc2\x9b", "control character"},
        {name255 + "n", "longer than 255 bytes"},
        {std::string(4, 'd') + "/" + std::string(1020, 'f'), "longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        const auto problem = client::serverPathProblem(c.path);
        EXPECT_EQ(problem.has_value(), c.problem != nullptr) << c.path;
        if (problem && c.problem != nullptr) {
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.path << ": " << *problem;
        }
    }
}

// A copy from elsewhere lands whole under its URL only when its bytes match the digest; a damaged
// one, or one whose URL leads outside .rvk, leaves nothing behind, not even a temporary file.
TEST(ReceivedCopy, StoredOnlyWhenWholeAndInside) {
    testing_support::TempDir dir;
    const auto root = common::RootPath::get(dir.od(), true);
    ASSERT_TRUE(root.hasValue());
    const std::string bytes = "drawing bytes";
    const OdString other(std::string(64, 'a').c_str(), kCodePageUtf8);
    const auto good = client::fileDigest(dir.writeFile("source", bytes).string(), "source");
    ASSERT_TRUE(good.hasValue());
    const auto fill = [&](const std::function<bool(const char*, std::size_t)>& sink) {
        sink(bytes.data(), 5);
        sink(bytes.data() + 5, bytes.size() - 5);
        return Expected<void>();
    };
    struct Case {
        OdString url;
        OdString sha256;
        bool stored;
    };
    const std::vector<Case> cases = {
        {OdString(L"po") + good.value(), good.value(), true},
        {L"tf:abc-3#3", good.value(), true},
        {L"tf:abd-3#3", other, false},
        {L"tf:../../outside#1", good.value(), false},
    };
    for (const Case& c : cases) {
        const auto kept = client::receiveCopy(root.value(), c.url, c.sha256, fill);
        EXPECT_EQ(kept.hasValue(), c.stored) << client::utf8(c.url);
        const auto path = common::getStoragePath(root.value(), c.url);
        if (path.hasValue()) {
            EXPECT_EQ(client::lookAt(client::utf8(path.value())) == client::PathKind::file, c.stored)
                << client::utf8(c.url);
        }
        if (kept.hasValue()) {
            EXPECT_EQ(kept.value().size, static_cast<std::int64_t>(bytes.size()));
        }
    }
    EXPECT_EQ(client::removeAbandonedCopies(root.value(), true), 0);
}

}  // namespace
