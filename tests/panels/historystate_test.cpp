/*
 * Drives HistoryState with records built in memory, picture loads held back until a test answers
 * them, and a clock moved by hand, so the order of events is fixed by the test and not by threads
 * or real time. The filtering and selection tests set the state's fields directly and compare
 * pointers into their own record vectors. The loading tests pass show() a function that queues
 * each request in Loads, and answering a request runs the state's callback, which may queue the
 * next one before it returns. The last two tests cover the status line's expiry and the removal
 * sheet, where the removal itself is a callback supplied by the test.
 */
#include "panels/historystate.h"

#include "support/manualschedule.h"

#include <gtest/gtest.h>

#include <map>

using namespace kelvaro;

namespace {

// Each record gets a fresh id, so selection and loads can tell apart records with equal text. The
// favourite flag has three values: absent by default, which is distinct from an explicit false.
CaptureRecord makeRecord(CaptureMode mode, const QString& text, std::optional<bool> favorite = std::nullopt)
{
    CaptureRecord record;
    record.id = QUuid::createUuid();
    record.mode = mode;
    record.ocrText = text;
    record.ocrState = OCRState::ready;
    record.width = 10;
    record.height = 10;
    record.favorite = favorite;
    return record;
}

// The loads a test answers by hand, in any order.
struct Loads {
    // Requests in the order they were made; the index given to answer() counts only those still
    // unanswered.
    std::vector<std::pair<QUuid, HistoryState::Answer>> pending;
    HistoryState::LoadPicture function()
    {
        // The lambda keeps a pointer to this Loads, so the object must stay in place for as long
        // as the state may call the function.
        return [this](const QUuid& id, bool, HistoryState::Answer answer) {
            pending.emplace_back(id, std::move(answer));
        };
    }
    void answer(std::size_t index, bool succeeds)
    {
        // The entry is copied out and erased before its callback runs, because the callback can
        // start another load and append to pending. A reference into the vector could dangle then,
        // and a later erase would work on a changed list. An index with no request throws from
        // at(), failing the test.
        auto entry = pending.at(index);
        pending.erase(pending.begin() + std::ptrdiff_t(index));
        entry.second(succeeds ? std::optional<QImage>(QImage(4, 4, QImage::Format_ARGB32)) : std::nullopt,
                     std::nullopt);
    }
};

} // namespace

TEST(HistoryState, MatchingAppliesModeFavouritesAndWordsInLibraryOrder)
{
    const std::vector<CaptureRecord> records = {
        makeRecord(CaptureMode::region, QStringLiteral("invoice total"), true),
        makeRecord(CaptureMode::gif, QStringLiteral("invoice"), true),
        makeRecord(CaptureMode::region, QStringLiteral("invoice"), std::nullopt),
        makeRecord(CaptureMode::region, QStringLiteral("receipt"), false),
    };
    struct Case {
        std::optional<CaptureMode> mode;
        bool favorites;
        QString search;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {std::nullopt, false, QString(), {0, 1, 2, 3}},
        {std::nullopt, false, QStringLiteral("   "), {0, 1, 2, 3}},
        {CaptureMode::region, false, QString(), {0, 2, 3}},
        {std::nullopt, true, QString(), {0, 1}}, // an absent flag is not a favourite
        {CaptureMode::region, true, QStringLiteral("invoice"), {0}},
        {std::nullopt, false, QStringLiteral("INVOICE"), {0, 1, 2}},
        {std::nullopt, false, QStringLiteral("invoice total"), {0}}, // every word
        {CaptureMode::video, false, QString(), {}},
    };
    for (const Case& c : cases) {
        HistoryState state;
        state.mode = c.mode;
        state.favoritesOnly = c.favorites;
        state.search = c.search;
        // Pointers are compared, so a match must be the very element of records, in the same
        // order; the vector is const and never reallocates under them.
        std::vector<const CaptureRecord*> expected;
        for (int i : c.expected)
            expected.push_back(&records[std::size_t(i)]);
        EXPECT_EQ(state.matching(records), expected)
            << c.search.toStdString() << " favourites " << c.favorites;
    }
}

TEST(HistoryState, SelectedFallsBackToTheFirstMatchAndKeepsThePick)
{
    // The last two share their text and differ in mode, so a filter on mode can hide the picked
    // record and still leave one to fall back to.
    const std::vector<CaptureRecord> records = {
        makeRecord(CaptureMode::region, QStringLiteral("alpha")),
        makeRecord(CaptureMode::region, QStringLiteral("beta")),
        makeRecord(CaptureMode::window, QStringLiteral("beta")),
    };
    HistoryState state;
    EXPECT_EQ(HistoryState::selected(state.matching(records), std::nullopt), &records[0]);
    state.pick(records[1].id);
    EXPECT_EQ(HistoryState::selected(state.matching(records), state.selectedID), &records[1]);
    state.mode = CaptureMode::window; // the pick is filtered out
    EXPECT_EQ(HistoryState::selected(state.matching(records), state.selectedID), &records[2]);
    // Falling back does not overwrite the pick; that is why clearing the filter brings the second
    // record back.
    EXPECT_EQ(state.selectedID, records[1].id);
    state.mode.reset(); // and comes back
    EXPECT_EQ(HistoryState::selected(state.matching(records), state.selectedID), &records[1]);
    state.search = QStringLiteral("nothing such");
    EXPECT_EQ(HistoryState::selected(state.matching(records), state.selectedID), nullptr);
}

TEST(HistoryState, OneLoadInFlightAndOnlyTheLatestShownRecordLoads)
{
    const std::vector<CaptureRecord> records = {
        makeRecord(CaptureMode::region, QString()),
        makeRecord(CaptureMode::region, QString()),
        makeRecord(CaptureMode::region, QString()),
    };
    struct Case {
        const char* name;
        bool firstSucceeds;
    };
    // Both outcomes of the outdated load must end alike: neither its picture nor its failure may
    // be credited to the record now shown.
    for (const Case& c : {Case{"late success", true}, Case{"late failure", false}}) {
        HistoryState state;
        Loads loads;
        state.show(&records[0], loads.function());
        state.show(&records[1], loads.function()); // keystrokes while the first load runs
        state.show(&records[2], loads.function());
        // Three calls to show() made one request; the second record is passed over and is never
        // loaded.
        ASSERT_EQ(loads.pending.size(), 1u) << c.name;
        loads.answer(0, c.firstSucceeds); // late: changes nothing, starts the latest
        EXPECT_FALSE(state.loaded()) << c.name;
        EXPECT_FALSE(state.failedID()) << c.name;
        ASSERT_EQ(loads.pending.size(), 1u) << c.name;
        EXPECT_EQ(loads.pending[0].first, records[2].id) << c.name;
        loads.answer(0, true);
        ASSERT_TRUE(state.loaded()) << c.name;
        EXPECT_EQ(state.loaded()->id, records[2].id) << c.name;
        // The loaded record is not read again.
        state.show(&records[0], loads.function());
        // Back to the loaded record while the load for the first is in flight. Answering that load
        // must neither replace the kept picture nor start a new request.
        state.show(&records[2], loads.function());
        loads.answer(0, true);
        EXPECT_TRUE(loads.pending.empty()) << c.name;
        EXPECT_EQ(state.loaded()->id, records[2].id) << c.name;
    }
}

TEST(HistoryState, AFailureMarksOnlyTheShownRecordAndAnAnswerAfterClosingIsDropped)
{
    const CaptureRecord a = makeRecord(CaptureMode::region, QString());
    const CaptureRecord b = makeRecord(CaptureMode::region, QString());
    HistoryState state;
    Loads loads;
    state.show(&a, loads.function());
    loads.answer(0, false);
    EXPECT_EQ(state.failedID(), a.id);
    EXPECT_FALSE(state.loaded());
    state.show(&b, loads.function());
    state.hidden(); // the window closed while b loads
    loads.answer(0, true);
    EXPECT_FALSE(state.loaded());
    EXPECT_TRUE(loads.pending.empty());
    // This record failed earlier, yet showing it after hidden() makes a new request, and the
    // success clears the failure.
    state.show(&a, loads.function()); // shown again: tried again
    ASSERT_EQ(loads.pending.size(), 1u);
    loads.answer(0, true);
    EXPECT_EQ(state.loaded()->id, a.id);
    EXPECT_FALSE(state.failedID());
    state.show(nullptr, loads.function());
    EXPECT_FALSE(state.loaded());
}

TEST(HistoryState, AStatusLineIsClearedAfterThreeSecondsOnlyWhenUnchanged)
{
    // Declared before the state that uses its schedule, so it is destroyed after it.
    test::ManualSchedule clock;
    HistoryState state(clock.schedule());
    state.post(QStringLiteral("一"), true);
    EXPECT_TRUE(state.statusIsError());
    clock.advance(std::chrono::milliseconds(2000));
    state.post(QStringLiteral("二"), false);
    // Now at 3500 ms: the first line's timer was due at 3000, but the second line, posted at 2000,
    // stays until 5000, which the next advance reaches exactly.
    clock.advance(std::chrono::milliseconds(1500)); // the first line's timer ends
    EXPECT_EQ(state.status(), QStringLiteral("二"));
    EXPECT_FALSE(state.statusIsError());
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_FALSE(state.status());
    state.post(QStringLiteral("三"), true);
    const QUuid token = state.statusToken();
    state.pick(QUuid::createUuid()); // picking a row clears the line at once
    EXPECT_FALSE(state.status());
    // Clearing by a pick leaves the token as the last post set it.
    EXPECT_EQ(state.statusToken(), token);
}

TEST(HistoryState, TheRemovalSheetRetargetsRemovesAndReportsARefusal)
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    struct Case {
        const char* name;
        bool refuses;
        std::optional<QString> status;
    };
    for (const Case& c :
         {Case{"moved", false, std::nullopt}, Case{"refused", true, QStringLiteral("无法移到废纸篓。")}}) {
        HistoryState state;
        state.requestRemoval(first);
        state.requestRemoval(second); // a second request while the sheet is up
        EXPECT_TRUE(state.confirmingRemoval());
        std::vector<QUuid> removed;
        state.confirmRemoval([&](const QUuid& id) {
            removed.push_back(id);
            // The exception has to be caught inside confirmRemoval(), which turns it into the
            // error status; if it escaped, the test would fail.
            if (c.refuses)
                throw std::runtime_error("refused");
        });
        // Exactly one call, for the later request; the first id is replaced, not queued.
        EXPECT_EQ(removed, std::vector<QUuid>{second}) << c.name;
        // The sheet closes and forgets its target after a refusal as well as after a success.
        EXPECT_FALSE(state.confirmingRemoval()) << c.name;
        EXPECT_FALSE(state.removalID()) << c.name;
        EXPECT_EQ(state.status(), c.status) << c.name;
        EXPECT_EQ(state.statusIsError(), c.refuses) << c.name;
    }
    HistoryState state;
    state.requestRemoval(first);
    state.dismissRemoval(); // cancel, Escape or the window closing
    EXPECT_FALSE(state.confirmingRemoval());
    EXPECT_FALSE(state.removalID());
    bool called = false;
    // With no target left, confirming must not reach the callback.
    state.confirmRemoval([&](const QUuid&) { called = true; });
    EXPECT_FALSE(called);
}
