// SPDX-License-Identifier: Apache-2.0
#include "ingest/windows_ingestor.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>

#include "service_fakes.h"
#include "windows_test_support.h"

namespace velk {
namespace {

using namespace test;
using ::testing::ElementsAre;

// Both names are used as query targets and, through channel_bookmark_key, as part of a store key.
// The channel-table test expects them third and fourth, after Security and System.
constexpr const char* PRINT = "Microsoft-Windows-PrintService/Operational";
constexpr const char* DRIVER = "Microsoft-Windows-DriverFrameworks-UserMode/Operational";

// Serves recorded renderings per channel; records every query, batch and failure point.
class FakeEventLog : public EventLog {
  public:
    // One entry is kept for each query() call, in call order, so tests can check both which
    // channels were opened and the exact XPath filter each one received.
    struct Query {
        std::string channel;
        std::string xpath;
    };
    // Maps a channel to the rendered event XML served for it. For a channel with no entry, the
    // query's first batch is empty.
    std::map<std::string, std::vector<std::string>> events;
    // A channel listed here throws from query() itself, before any batch is fetched, as a channel
    // that cannot be opened would.
    std::set<std::string> failing_query;
    // Channel -> number of batches served before fetching fails.
    std::map<std::string, int> fail_after_batches;
    std::vector<Query> queries;
    // Holds every max passed to next_batch, including the final call that comes back empty. This
    // makes both the ingestor's batch size and its stop-on-empty loop visible.
    std::vector<std::size_t> batch_sizes_asked;

    // The request is recorded before the failure check, so a failing channel still shows up in
    // queries and the per-pass query count stays at four.
    std::unique_ptr<EventLogQuery> query(const std::string& channel,
                                         const std::string& xpath) override {
        queries.push_back({channel, xpath});
        if (failing_query.count(channel))
            throw WindowsError("EvtQuery: The specified channel could not be found.");
        return std::make_unique<Q>(*this, channel);
    }

  private:
    struct Q : EventLogQuery {
        // The channel's events are copied when the query is created. Edits to events therefore
        // reach only later queries; the failing-fetch test relies on this when it erases the first
        // ten events between passes.
        Q(FakeEventLog& log, std::string channel) : log_(log), channel_(std::move(channel)) {
            auto it = log_.events.find(channel_);
            if (it != log_.events.end()) left_.assign(it->second.begin(), it->second.end());
        }
        // The failure check comes before serving. With a limit of 1, the first call returns up to
        // max events and the second call throws. Only non-empty batches raise served_.
        std::vector<std::string> next_batch(std::size_t max) override {
            log_.batch_sizes_asked.push_back(max);
            if (auto it = log_.fail_after_batches.find(channel_);
                it != log_.fail_after_batches.end() && served_ >= it->second)
                throw WindowsError("EvtNext: The RPC server is unavailable.");
            std::vector<std::string> out;
            while (!left_.empty() && out.size() < max) {
                out.push_back(left_.front());
                left_.pop_front();
            }
            if (!out.empty()) ++served_;
            return out;
        }
        FakeEventLog& log_;
        std::string channel_;
        std::deque<std::string> left_;
        int served_ = 0;
    };
};

std::string event_fixture(const std::string& name) { return fixture("windows/events/" + name); }

// The search resumes after the inserted text, so a replacement that itself contains from is not
// scanned again.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
    return s;
}

// The real 4624 at the given second of 2024-03-05.
std::string logon_at(int second) {
    char t[64];
    // %02d zero-pads the second, so 5 becomes "05". Because the fraction is fixed, timestamps for
    // seconds 0 to 59 sort as strings in time order.
    std::snprintf(t, sizeof t, "2024-03-05T10:00:%02d.5000000Z", second);
    // Only the fixture's recorded timestamp is swapped; the rest of the event, including its 4624
    // id, stays as recorded.
    return replace_all(event_fixture("security-4624.xml"), "2015-11-12T00:24:35.079785200Z", t);
}

// dir is declared before store because store's initialiser uses it. init_db runs in the
// constructor, so the tables exist before any ingestor writes.
struct Rig {
    TempDir dir;
    Store store{dir.file("velk_audit.db")};
    FakeEventLog log;
    LogCapture capture;
    Rig() { store.init_db(); }
    // Reads through a separate connection, ordered by row id (the insertion order), so only
    // committed rows are seen.
    std::vector<std::string> stored_ids() const {
        std::vector<std::string> out;
        auto db = open_database(store.path());
        SQLite::Statement st(*db, "SELECT event_id FROM audit_events ORDER BY id");
        while (st.executeStep()) out.push_back(st.getColumn(0).getString());
        return out;
    }
};

// With no events and no stored bookmarks, each channel is still queried once, in table order, and
// no query carries a time condition.
TEST(WindowsIngestor, ChannelTableAndQueries) {
    Rig rig;
    WindowsEventIngestor ing(rig.store, rig.log);
    ing.collect_logs();
    ASSERT_EQ(rig.log.queries.size(), 4u);
    EXPECT_EQ(rig.log.queries[0].channel, "Security");
    EXPECT_EQ(rig.log.queries[0].xpath,
              "*[System[(EventID=4624 or EventID=4625 or EventID=4647 or EventID=4800 or "
              "EventID=4801 or EventID=4778 or EventID=4779 or EventID=4616 or EventID=4663 or "
              "EventID=4656 or EventID=1102 or EventID=4719 or EventID=4720 or EventID=4722 or "
              "EventID=4723 or EventID=4724 or EventID=4725 or EventID=4726 or EventID=4738 or "
              "EventID=4740 or EventID=4767)]]");
    EXPECT_EQ(rig.log.queries[1].channel, "System");
    EXPECT_EQ(rig.log.queries[1].xpath,
              "*[System[(EventID=6005 or EventID=6006 or EventID=1074 or EventID=41 or "
              "EventID=42 or EventID=1)]]");
    EXPECT_EQ(rig.log.queries[2].channel, PRINT);
    EXPECT_EQ(rig.log.queries[2].xpath, "*[System[(EventID=307)]]");
    EXPECT_EQ(rig.log.queries[3].channel, DRIVER);
    EXPECT_EQ(rig.log.queries[3].xpath,
              "*[System[(EventID=2003 or EventID=2100 or EventID=6416)]]");
    EXPECT_TRUE(ing.last_failures().empty());
}

// A time condition is added only for a non-empty bookmark. The strict > means an event stamped
// exactly at the bookmark is not returned again.
TEST(WindowsIngestor, BookmarkedQueryAndKeys) {
    EXPECT_EQ(channel_query({"307"}, std::string("2024-03-05T10:00:01.5000000Z")),
              "*[System[(EventID=307) and TimeCreated[@SystemTime>'2024-03-05T10:00:01."
              "5000000Z']]]");
    EXPECT_EQ(channel_query({"307"}, std::string()), "*[System[(EventID=307)]]");
    EXPECT_EQ(channel_bookmark_key(PRINT), "bookmark_Microsoft-Windows-PrintService/Operational");

    Rig rig;
    rig.store.set_state(channel_bookmark_key(PRINT), "2024-03-05T10:00:01.5000000Z");
    WindowsEventIngestor ing(rig.store, rig.log);
    ing.process_channel(PRINT, {"307"});
    ASSERT_EQ(rig.log.queries.size(), 1u);
    EXPECT_EQ(rig.log.queries[0].xpath,
              "*[System[(EventID=307) and TimeCreated[@SystemTime>'2024-03-05T10:00:01."
              "5000000Z']]]");
}

// 25 events in batches of 10: four calls each ask for 10 and get 10, 10, 5 and then nothing, which
// ends the loop. The bookmark sampled before each call moves from unset to second 9, then 19, then
// 24, so it is written after every batch.
TEST(WindowsIngestor, BatchesOfTenWithTheBookmarkAfterEach) {
    Rig rig;
    for (int i = 0; i < 25; ++i) rig.log.events["Security"].push_back(logon_at(i));
    // Record when the bookmark moved: after every batch.
    std::vector<std::optional<std::string>> bookmarks;
    // Wraps the fake so that each next_batch first reads the stored Security bookmark, then lets
    // the inner fake serve.
    class Watching : public EventLog {
      public:
        Watching(FakeEventLog& inner, Store& store, decltype(bookmarks)& seen)
            : inner_(inner), store_(store), seen_(seen) {}
        std::unique_ptr<EventLogQuery> query(const std::string& c, const std::string& x) override {
            struct W : EventLogQuery {
                std::unique_ptr<EventLogQuery> q;
                Store* store;
                decltype(bookmarks)* seen;
                std::vector<std::string> next_batch(std::size_t n) override {
                    seen->push_back(store->get_state("bookmark_Security"));
                    return q->next_batch(n);
                }
            };
            auto w = std::make_unique<W>();
            w->q = inner_.query(c, x);
            w->store = &store_;
            w->seen = &seen_;
            return w;
        }

      private:
        FakeEventLog& inner_;
        Store& store_;
        decltype(bookmarks)& seen_;
    } watching(rig.log, rig.store, bookmarks);

    WindowsEventIngestor ing(rig.store, watching);
    ing.process_channel("Security", {"4624"});
    EXPECT_THAT(rig.log.batch_sizes_asked, ElementsAre(10u, 10u, 10u, 10u));
    EXPECT_THAT(bookmarks,
                ElementsAre(std::nullopt, "2024-03-05T10:00:09.5000000Z",
                            "2024-03-05T10:00:19.5000000Z", "2024-03-05T10:00:24.5000000Z"));
    EXPECT_EQ(rig.stored_ids().size(), 25u);
}

// With a limit of 1, seconds 0 to 9 are stored and bookmarked, then the second fetch throws. The
// error is logged and recorded against Security alone.
TEST(WindowsIngestor, FailingFetchKeepsTheFirstBookmark) {
    Rig rig;
    for (int i = 0; i < 25; ++i) rig.log.events["Security"].push_back(logon_at(i));
    rig.log.fail_after_batches["Security"] = 1;
    WindowsEventIngestor ing(rig.store, rig.log);
    ing.collect_logs();
    EXPECT_EQ(rig.store.get_state("bookmark_Security"), "2024-03-05T10:00:09.5000000Z");
    EXPECT_EQ(rig.stored_ids().size(), 10u);
    EXPECT_THAT(rig.capture.errors(),
                ElementsAre("EvtQuery failed for Security: EvtNext: The RPC server is "
                            "unavailable."));
    ASSERT_EQ(ing.last_failures().size(), 1u);
    EXPECT_EQ(ing.last_failures()[0].source, "Security");
    EXPECT_EQ(ing.last_failures()[0].error, "EvtNext: The RPC server is unavailable.");
    // The other channels were still read.
    EXPECT_EQ(rig.log.queries.size(), 4u);

    // The next pass asks for what came after the bookmark; the failure list is the new pass's.
    rig.log.fail_after_batches.clear();
    // The fake does not evaluate the XPath condition, so the ten events already stored are removed
    // by hand to stand for what the time filter would exclude.
    rig.log.events["Security"].erase(rig.log.events["Security"].begin(),
                                     rig.log.events["Security"].begin() + 10);
    ing.collect_logs();
    // Each pass makes four queries, so index 4 is the Security query of the second pass.
    EXPECT_NE(rig.log.queries[4].xpath.find("@SystemTime>'2024-03-05T10:00:09.5000000Z'"),
              std::string::npos);
    EXPECT_EQ(rig.stored_ids().size(), 25u);
    EXPECT_TRUE(ing.last_failures().empty());
}

// Only the System query throws. Its error carries the "EvtQuery failed for" prefix, and the print
// channel is still read and its event stored with id 307.
TEST(WindowsIngestor, FailingQueryAndFailingBookmarkRead) {
    Rig rig;
    rig.log.failing_query.insert("System");
    rig.log.events[PRINT].push_back(
        event_fixture("microsoft-windows-printservice-operational-307.xml"));
    WindowsEventIngestor ing(rig.store, rig.log);
    ing.collect_logs();
    EXPECT_THAT(rig.capture.errors(),
                ElementsAre("EvtQuery failed for System: EvtQuery: The specified channel could "
                            "not be found."));
    EXPECT_THAT(rig.stored_ids(), ElementsAre("307"));

    // A store that cannot be read: the channel's own handler reports it, the others follow.
    rig.capture.clear();
    // The store's database sits under directories that the test never creates. The test expects
    // one error per channel, in query order from Security to the driver channel, and each error
    // counts as a failure.
    WindowsEventIngestor broken(Store(rig.dir.file("missing/dir/velk_audit.db")), rig.log);
    broken.collect_logs();
    const auto errors = rig.capture.errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].rfind("Error processing channel Security: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[3].rfind(std::string("Error processing channel ") + DRIVER + ": ", 0), 0u);
    EXPECT_EQ(broken.last_failures().size(), 4u);
}

// The event without an EventID and the cut-off one are skipped; the two logons are stored. The
// bookmark ends at second 5, the newest stored time. It is neither the last event seen (second 3)
// nor the skipped event at second 50.
TEST(WindowsIngestor, SkippedEventsTakeNoTimeAndEqualTimesAreNotReadAgain) {
    Rig rig;
    auto& sec = rig.log.events["Security"];
    sec.push_back(logon_at(5));
    sec.push_back(replace_all(logon_at(50), "<EventID>4624</EventID>", ""));  // no id
    sec.push_back("<Event>cut");
    sec.push_back(logon_at(3));  // older: stored, the bookmark stays at the newest
    WindowsEventIngestor ing(rig.store, rig.log);
    ing.process_channel("Security", {"4624"});
    EXPECT_THAT(rig.stored_ids(), ElementsAre("4624", "4624"));
    EXPECT_EQ(rig.store.get_state("bookmark_Security"), "2024-03-05T10:00:05.5000000Z");

    // A batch of skipped events only: the bookmark is written again, unchanged.
    rig.store.set_state("bookmark_Security", "2024-03-05T10:00:05.5000000Z");
    // Assigning through the reference replaces the channel's events, so the next query serves only
    // the unparsable rendering.
    sec = {"not xml"};
    ing.process_channel("Security", {"4624"});
    EXPECT_EQ(rig.store.get_state("bookmark_Security"), "2024-03-05T10:00:05.5000000Z");
    EXPECT_NE(rig.log.queries.back().xpath.find("@SystemTime>'2024-03-05T10:00:05.5000000Z'"),
              std::string::npos);
}

// The trigger lets the first insert through and aborts every insert once a row exists. No rows and
// no bookmark afterwards means a batch's inserts and its bookmark stand or fall together. The
// error carries the same prefix as a fetch failure.
TEST(WindowsIngestor, AStoreFailureMidBatchStoresNoneOfIt) {
    Rig rig;
    for (int i = 0; i < 3; ++i) rig.log.events["Security"].push_back(logon_at(i));
    // The second insert of the batch fails: the batch is rolled back whole.
    WindowsEventIngestor ing(rig.store, rig.log);
    {
        // The braces close this second connection before the ingestor runs.
        auto db = open_database(rig.store.path());
        db->exec(
            "CREATE TRIGGER no_more BEFORE INSERT ON audit_events "
            "WHEN (SELECT COUNT(*) FROM audit_events) >= 1 "
            "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    }
    ing.process_channel("Security", {"4624"});
    EXPECT_TRUE(rig.stored_ids().empty());
    EXPECT_EQ(rig.store.get_state("bookmark_Security"), std::nullopt);
    ASSERT_EQ(rig.capture.errors().size(), 1u);
    EXPECT_EQ(rig.capture.errors()[0].rfind("EvtQuery failed for Security: ", 0), 0u);
}

// On Windows the service builds a WindowsEventIngestor when env.event_log is set, and no ingestor
// when it is null. The bookmark equals the time recorded in the print fixture.
TEST(WindowsIngestor, ServiceCreatesItOnWindows) {
    ServiceRig rig(Platform::Windows);
    FakeEventLog log;
    log.events[PRINT].push_back(
        event_fixture("microsoft-windows-printservice-operational-307.xml"));
    rig.env.event_log = &log;
    VelkAuditServiceBase svc(rig.env);
    ASSERT_NE(dynamic_cast<WindowsEventIngestor*>(svc.ingestor.get()), nullptr);
    svc.ingestor->collect_logs();
    EXPECT_EQ(rig.state(std::string("bookmark_") + PRINT), "2022-06-28T09:15:16.1668381Z");

    rig.env.event_log = nullptr;
    VelkAuditServiceBase without(rig.env);
    EXPECT_EQ(without.ingestor, nullptr);
}

}  // namespace
}  // namespace velk
