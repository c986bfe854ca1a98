// The parts of rvk's shared history that need no server: which connection strings it keeps, and
// how a copy that arrives from elsewhere is stored.

#include <string>
#include <vector>

#include <common/RootPath.h>
#include <common/StoragePaths.h>
#include <gtest/gtest.h>

#include "HostFiles.h"
#include "HostStorage.h"
#include "Console.h"
#include "ServerConnection.h"
#include "TestSupport.h"

namespace {

TEST(ConnInfo, KeptUnlessItHoldsAPasswordOrIsNoConnectionString) {
    struct Case {
        const char* conninfo;
        bool kept;
    };
    const Case cases[] = {
        {"host=/tmp/pg port=5432 user=drafter1 dbname=rvk", true},
        {"service=office", true},
        {"postgresql://drafter1@db.example/rvk", true},
        {"postgresql://db.example:5433/rvk?sslmode=require", true},
        {"host=db user=drafter1 password=secret", false},
        {"host=db password='' user=x", false},
        {"postgresql://drafter1:secret@db.example/rvk", false},
        {"postgresql://db.example/rvk?password=secret", false},
        {"host=db user='unclosed", false},
        {"nokey", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::checkConnInfo(c.conninfo).hasValue(), c.kept) << c.conninfo;
}

// A copy from elsewhere lands whole under its URL only when its bytes match the digest; a damaged
// one, or one whose URL leads outside .rvk, leaves nothing behind, not even a temporary file.
TEST(ReceivedCopy, StoredOnlyWhenWholeAndInside) {
    testing_support::TempDir dir;
    const auto root = common::RootPath::get(dir.od(), true);
    ASSERT_TRUE(root.hasValue());
    const std::string bytes = "drawing bytes";
    const OdString other(std::string(64, 'a').c_str(), kCodePageUtf8);
    const auto good = host::fileDigest(dir.writeFile("source", bytes).string(), "source");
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
        const auto kept = host::receiveCopy(root.value(), c.url, c.sha256, fill);
        EXPECT_EQ(kept.hasValue(), c.stored) << host::utf8(c.url);
        const auto path = common::getStoragePath(root.value(), c.url);
        if (path.hasValue()) {
            EXPECT_EQ(host::lookAt(host::utf8(path.value())) == host::PathKind::file, c.stored)
                << host::utf8(c.url);
        }
        if (kept.hasValue()) {
            EXPECT_EQ(kept.value().size, static_cast<std::int64_t>(bytes.size()));
        }
    }
    EXPECT_EQ(host::removeAbandonedCopies(root.value(), true), 0);
}

}  // namespace
