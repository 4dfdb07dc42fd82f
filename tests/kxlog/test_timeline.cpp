// Merging the files into one timeline: order, one copy of each message, calls with
// their results, requests with their answers, and the views.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "utils/kxlog/merge.h"
#include "utils/kxlog/output.h"
#include "utils/kxlog/timeline.h"

using namespace kxlog;

namespace {

// Follows one small sale from raw log lines to the text a user reads, and pins each stage.
// mergeByTime puts the entries of all files in one order, TimelineBuilder turns them into items,
// and writeItems prints those that a View lets through; writeRaw skips the builder and prints the
// merged lines themselves. Most tests share saleFiles(), whose logs hold the same events more than
// once, a few milliseconds apart. The last two tests use their own lines, as they are about the
// order within one millisecond. The View and the builder must be given the same sources, since
// these decide which copy of a message is shown.
const std::string FSs(1, '\x1c');

// A small sale as the five files hold it.
std::vector<std::vector<Entry>> saleFiles() {
    // The driver's log has to stay last, because one test removes it with pop_back. FSs is joined
    // on rather than written inside the texts: in one literal, \x1c25 would be read as a single
    // long hex escape. The error log repeats the logic library's busy line one millisecond later
    // and also holds a line of the day before, so both the removal of copies and the choice of a
    // date have something to work on.
    return {
        parseLines(
            {"w51 12:00:01.000 => loginKX(25, 32, message)",
             "w51 12:00:01.050 <= StatusEvent: amount=0, status=0, mode=1",
             "w51 12:00:01.060 == loginKX: Ok! Returning 0 (KX_STATUS_OK): Done",
             "w51 12:00:02.000 => enablePayinKX(message)",
             "w51 12:00:02.010 !! enablePayinKX: Failed! Returning 1 (KX_STATUS_BUSY): Busy"},
            Source::Api),
        parseLines({"w51 12:00:01.001 -> a" + FSs + "25" + FSs + "32" + FSs + "1200",
                    "w51 12:00:01.050 <- a0000000001", "w51 12:00:02.001 -> h",
                    "w51 12:00:02.005 !! CKXLogics::enablePayin: busy"},
                   Source::Logic),
        parseLines({"2026-12-21 Mon w51 12:00:02.006 !! CKXLogics::enablePayin: busy",
                    "2026-12-20 Sun w51 12:00:03.000 !! yesterday's error",
                    "2026-12-21 Mon w51 12:00:03.000 !! only in the error log"},
                   Source::Error),
        parseLines({"w51 12:00:01.020 -> A25321200", "w51 12:00:01.049 <- a0000000001",
                    "w51 12:00:01.050 <= a0000000001", "w51 12:00:01.051 == a" + FSs + "0",
                    "w51 12:00:02.003 == h" + FSs + "1", "not a log line at all"},
                   Source::Driver),
    };
}

std::string show(const View& view, const std::vector<Item>& items) {
    std::ostringstream out;
    writeItems(out, view, items);
    return out.str();
}

}  // namespace

TEST(Timeline, OneLinePerThingInTimeOrder) {
    const std::vector<Entry> merged = mergeByTime(saleFiles(), "2026-12-21");
    View view;
    view.sources = sourcesIn(merged);
    // With true, build puts a result into the line of what it belongs to: loginKX ends at
    // 12:00:01.060 but its 0 stands in the line of 12:00:01.000, and the driver's h answer 1 of
    // 12:00:02.003 becomes "refused: device busy" at 12:00:02.001. The 2 is the number of decimals
    // in amounts.
    const std::vector<Item> items = TimelineBuilder(2, view.sources).build(merged, true);
    EXPECT_EQ(
        show(view, items),
        "12:00:01.000  call    loginKX(25, 32) -> 0 Done\n"
        "12:00:01.001  request login register 25, cashier 32, time 12:00 -> done\n"
        "12:00:01.049  device  status: paid in 0.00, ready, pay-in enabled, session open\n"
        "12:00:01.050  event   status event: paid in 0.00, ready, pay-in enabled, session open\n"
        "12:00:02.000  call    enablePayinKX() -> 1 Busy\n"
        "12:00:02.001  request enable pay-in -> refused: device busy\n"
        "12:00:02.003  ?       not a log line at all\n"  // the time of the line before it
        "12:00:02.005  error   kxlogic: CKXLogics::enablePayin: busy\n"
        "12:00:03.000  error   kxerror: only in the error log\n");
}

TEST(Timeline, Views) {
    const std::vector<Entry> merged = mergeByTime(saleFiles(), "2026-12-21");
    View base;
    base.sources = sourcesIn(merged);
    // The items are built once and serve all the views below, so a view chooses only while writing
    // and the joined results stay the same in each.
    const std::vector<Item> items = TimelineBuilder(2, base.sources).build(merged, true);

    // Requests and device messages go, but the events stay, since they reach the cash register
    // just as the results of its calls do.
    View calls = base;
    calls.calls = true;
    EXPECT_EQ(
        show(calls, items),
        "12:00:01.000  call    loginKX(25, 32) -> 0 Done\n"
        "12:00:01.050  event   status event: paid in 0.00, ready, pay-in enabled, session open\n"
        "12:00:02.000  call    enablePayinKX() -> 1 Busy\n"
        "12:00:02.003  ?       not a log line at all\n");

    // A call or request counts as an error by its joined result: enablePayinKX with 1 is kept and
    // loginKX with 0 is not. The error log's copy of the busy line does not come up a second time.
    View errors = base;
    errors.errors = true;
    EXPECT_EQ(show(errors, items),
              "12:00:02.000  call    enablePayinKX() -> 1 Busy\n"
              "12:00:02.001  request enable pay-in -> refused: device busy\n"
              "12:00:02.003  ?       not a log line at all\n"  // the time of the line before it
              "12:00:02.005  error   kxlogic: CKXLogics::enablePayin: busy\n"
              "12:00:03.000  error   kxerror: only in the error log\n");

    View device = base;
    device.device = true;
    // Times are milliseconds since midnight, here 43201010 to 43201049, which is 12:00:01.010 to
    // 12:00:01.049. Both limits belong to the window: the status at exactly .049 is still shown,
    // while the login request at .001 is too early. The host's frame appears here although the
    // default view leaves it out.
    device.fromMs = ((12 * 60) * 60 + 1) * 1000 + 10;
    device.toMs = ((12 * 60) * 60 + 1) * 1000 + 49;
    EXPECT_EQ(show(device, items),
              "12:00:01.020  host    frame login register 25, cashier 32, time 12:00\n"
              "12:00:01.049  device  status: paid in 0.00, ready, pay-in enabled, session open\n");

    View all = base;
    all.all = true;
    const std::string everything = show(all, items);
    // This is the driver handing the message on (its "<=" line), which the views above do not
    // show.
    EXPECT_NE(everything.find("debug   KX: a0000000001"), std::string::npos) << everything;
}

TEST(Timeline, LiveViewShowsResultsAndAnswersOnTheirOwn) {
    const std::vector<Entry> merged = mergeByTime(saleFiles(), "2026-12-21");
    View view;
    view.sources = sourcesIn(merged);
    // Ends the window at 12:00:01.999, so that only the login is left and the refused pay-in at
    // 12:00:02.000 stays out.
    view.toMs = ((12 * 60) * 60 + 1) * 1000 + 999;
    // With false, nothing is held back or changed later: a call is written with "?" at once, and
    // its result follows as a line of its own when it comes, here 60 ms later.
    const std::vector<Item> items = TimelineBuilder(2, view.sources).build(merged, false);
    EXPECT_EQ(
        show(view, items),
        "12:00:01.000  call    loginKX(25, 32) -> ?\n"
        "12:00:01.001  request login register 25, cashier 32, time 12:00\n"
        "12:00:01.049  device  status: paid in 0.00, ready, pay-in enabled, session open\n"
        "12:00:01.050  event   status event: paid in 0.00, ready, pay-in enabled, session open\n"
        "12:00:01.051  answer  login -> done\n"  // named after its request
        "12:00:01.060  call    loginKX -> 0 Done\n");
}

TEST(Timeline, LiveAnswersNameTheirRequestAcrossReads) {
    // The live view reads the files again and again: a failure ("X") that comes
    // seconds after its request, in a later read, still names it.
    View view;
    // Set by hand, because each read below brings lines of only one log, and sourcesIn would miss
    // the other.
    view.sources.logic = true;
    view.sources.driver = true;
    // One builder has to serve both reads. It remembers the open request g from the first build,
    // and a new one would have nothing to name the X after.
    TimelineBuilder builder(2, view.sources);
    std::string text = show(
        view, builder.build(mergeByTime({parseLines({"w51 12:00:10.000 -> g"}, Source::Logic)}, ""),
                            false));
    // The letter X belongs to no request, so the answer takes the name of the request still open,
    // disable pay-in. The b answer has no request in either read and is named all the same.
    text += show(
        view, builder.build(mergeByTime({parseLines({"w51 12:00:13.760 == X" + FSs + "Send failed",
                                                     "w51 12:00:14.000 == b" + FSs + "0"},
                                                    Source::Driver)},
                                        ""),
                            false));
    EXPECT_EQ(text,
              "12:00:10.000  request disable pay-in\n"
              "12:00:13.760  answer  disable pay-in -> failed: Send failed\n"
              "12:00:14.000  answer  logout -> done\n");  // by its own letter
}

TEST(Timeline, WithoutTheDriverLogTheLogicLogsMessagesAreShown) {
    std::vector<std::vector<Entry>> files = saleFiles();
    // Takes the driver's log away, so sourcesIn no longer reports it and the builder turns to the
    // logic library's copies.
    files.pop_back();
    const std::vector<Entry> merged = mergeByTime(files, "");
    View view;
    view.sources = sourcesIn(merged);
    view.device = true;
    const std::string text = show(view, TimelineBuilder(2, view.sources).build(merged, true));
    // The time tells which copy was used: the logic library logged this status at .050, the driver
    // at .049.
    EXPECT_NE(text.find("12:00:01.050  device  status: paid in 0.00"), std::string::npos) << text;
    // No date chosen: the error log's lines of every day.
    View errors;
    errors.sources = view.sources;
    errors.errors = true;
    const std::string errorText =
        show(errors, TimelineBuilder(2, view.sources).build(merged, true));
    EXPECT_NE(errorText.find("yesterday's error"), std::string::npos) << errorText;
}

TEST(Timeline, RawLinesOfAView) {
    const std::vector<Entry> merged = mergeByTime(saleFiles(), "2026-12-21");
    // Works on the merged entries and not on items, so results keep their own lines and a message
    // logged by two libraries appears twice. With no flag set, nothing is filtered.
    auto raw = [&](bool calls, bool device, bool errors) {
        View view;
        view.calls = calls;
        view.device = device;
        view.errors = errors;
        std::ostringstream out;
        writeRaw(out, view, merged);
        return out.str();
    };
    // Arguments stay as logged here, "message" included, where the timeline shows loginKX(25, 32).
    EXPECT_EQ(raw(true, false, false),
              "kxapi   w51 12:00:01.000 => loginKX(25, 32, message)\n"
              "kxapi   w51 12:00:01.050 <= StatusEvent: amount=0, status=0, mode=1\n"
              "kxapi   w51 12:00:01.060 == loginKX: Ok! Returning 0 (KX_STATUS_OK): Done\n"
              "kxapi   w51 12:00:02.000 => enablePayinKX(message)\n"
              "KX      not a log line at all\n"  // never hidden
              "kxapi   w51 12:00:02.010 !! enablePayinKX: Failed! Returning 1 (KX_STATUS_BUSY): "
              "Busy\n");
    // Every copy of a device message, requests, frames and answers.
    EXPECT_EQ(raw(false, true, false),
              "kxlogic w51 12:00:01.001 -> a\\x1c25\\x1c32\\x1c1200\n"
              "KX      w51 12:00:01.020 -> A25321200\n"
              "KX      w51 12:00:01.049 <- a0000000001\n"
              "kxlogic w51 12:00:01.050 <- a0000000001\n"
              "KX      w51 12:00:01.051 == a\\x1c0\n"
              "kxlogic w51 12:00:02.001 -> h\n"
              "KX      w51 12:00:02.003 == h\\x1c1\n"
              "KX      not a log line at all\n");
    // An answer is an error by its code: h with 1 is listed and a with 0 is not. The failed
    // enablePayinKX line belongs to two views, as it is both a call's result and an error.
    EXPECT_EQ(raw(false, false, true),
              "KX      w51 12:00:02.003 == h\\x1c1\n"
              "KX      not a log line at all\n"
              "kxlogic w51 12:00:02.005 !! CKXLogics::enablePayin: busy\n"
              "kxapi   w51 12:00:02.010 !! enablePayinKX: Failed! Returning 1 (KX_STATUS_BUSY): "
              "Busy\n"
              "kxerror 2026-12-21 Mon w51 12:00:03.000 !! only in the error log\n");
    // Unfiltered: every line.
    const std::string all = raw(false, false, false);
    // Compared with merged and not with the lines of saleFiles(), because the merge has already
    // dropped the line of the other day.
    EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')), merged.size());
}

TEST(Timeline, WithinAMillisecondACauseComesFirst) {
    // The customer's 20.00 arrive; the callback has the register call amountDueKX at
    // once: the message, its event, the call and its request all in one millisecond.
    const std::string ask = "d" + FSs + "00000130";
    // The files are given with the cash register's side first and the simulator last, so sorting
    // by time alone and keeping the order of the files would put the callback before the message
    // that caused it. A fixed rank for each log would not do either: the message travels from
    // kxsim up to kxapi and the request goes back down, so kxsim stands at both ends of the same
    // millisecond.
    const std::vector<Entry> merged = mergeByTime(
        {parseLines({"w51 12:00:05.000 <= StatusEvent: amount=2000, status=0, mode=1",
                     "w51 12:00:05.000 => amountDueKX(1870, \"sale-1\", amountRest, message)",
                     "w51 12:00:05.020 == amountDueKX: Ok! Returning 0 (KX_STATUS_OK): "
                     "amountRest=0: Done"},
                    Source::Api),
         parseLines({"w51 12:00:05.000 <- a0000200001", "w51 12:00:05.000 -> " + ask},
                    Source::Logic),
         parseLines({"w51 12:00:05.000 <- a0000200001", "w51 12:00:05.000 <= a0000200001",
                     "w51 12:00:05.000 => Wirello kx_002(): Req = \"" + ask +
                         "\". Calling theWirello.kx_002()",
                     "w51 12:00:05.000 -> D00000130", "w51 12:00:05.010 == d" + FSs + "0"},
                    Source::Driver),
         parseLines({"12:00:05.000 >> insert 2000", "12:00:05.000 -> frame \"a0000200001\" lrc 61",
                     "12:00:05.000 <- frame \"D00000130\" lrc 40 ok"},
                    Source::Trace)},
        "");
    View view;
    view.all = true;
    view.sources = sourcesIn(merged);
    // Source and marker are enough to tell the steps apart. All thirteen entries must be there,
    // since the merge keeps the copies and leaves the choice among them to the builder.
    std::string kinds;
    for (const Entry& entry : merged)
        kinds += std::string(sourceName(entry.source)) + " " + entry.marker + "\n";
    EXPECT_EQ(kinds,
              "kxsim >>\n"    // the customer
              "kxsim ->\n"    // the device sends
              "KX <-\n"       // the driver receives
              "KX <=\n"       // and hands it on
              "kxlogic <-\n"  // the logic library has it
              "kxapi <=\n"    // the callback
              "kxapi =>\n"    // the call the register made in it
              "kxlogic ->\n"  // its request
              "KX =>\n"       // the driver takes it
              "KX ->\n"       // the frame
              "kxsim <-\n"    // the device has it
              "KX ==\n"
              "kxapi ==\n");
    const std::string text = show(view, TimelineBuilder(2, view.sources).build(merged, true));
    // The order must survive the building of items too, where the call's line also takes in the
    // result from 20 ms later.
    EXPECT_LT(text.find("event   status event: paid in 20.00"),
              text.find("call    amountDueKX(1870, \"sale-1\")"))
        << text;
}

TEST(Timeline, AnOperationsLinesComeBetweenItsCallAndItsResult) {
    // amountDueKX refused at once, then disablePayinKX, whose request fails later:
    // the logic library's lines named after each operation and the driver's answer
    // stand between the call and its result.
    const std::vector<Entry> merged = mergeByTime(
        {parseLines({"w51 12:00:05.893 => amountDueKX(1870, \"sale-1\", amountRest, message)",
                     "w51 12:00:05.893 !! amountDueKX: Failed! Returning 4: amountRest=0: Paid "
                     "in amount smaller than amount due",
                     "w51 12:00:05.893 => disablePayinKX(message)",
                     "w51 12:00:09.652 !! disablePayinKX: Failed! Returning 7: Send failed",
                     "w51 12:00:09.652 => logoutKX(message)"},
                    Source::Api),
         parseLines({"w51 12:00:05.893 => CKXLogics::amountDue(1870,sale-1, amountRest)",
                     "w51 12:00:05.893 !! CKXLogics::amountDue: Paid in amount smaller than "
                     "amount due",
                     "w51 12:00:05.893 => CKXLogics::disablePayin()", "w51 12:00:05.893 -> g",
                     "w51 12:00:09.652 !! CKXLogics::disablePayin: disablePayinKX failed, return "
                     "code = 7, message = Send failed",
                     "w51 12:00:09.652 => CKXLogics::logout()", "w51 12:00:09.652 -> b"},
                    Source::Logic),
         parseLines({"w51 12:00:05.893 => Wirello kx_002(): Req = \"g\". Calling "
                     "theWirello.kx_002()",
                     "w51 12:00:09.652 !! CProtocol::sendRequest: Too_Many_Resends: returning",
                     "w51 12:00:09.652 == X" + FSs + "Send failed",
                     "w51 12:00:09.652 => Wirello kx_002(): Req = \"b\". Calling "
                     "theWirello.kx_002()"},
                    Source::Driver)},
        "");
    // The first 24 characters of a text are enough to tell one operation's lines from another's
    // and keep the long messages out of the comparison.
    std::string lines;
    for (const Entry& entry : merged)
        lines += std::string(sourceName(entry.source)) + " " + entry.marker + " " +
                 entry.text.substr(0, 24) + "\n";
    // At 05.893 the first call is closed before the second one opens. At 09.652 the failure
    // travels outwards, from the driver's lines to the logic library's and then to the result of
    // disablePayinKX; only after that does logoutKX start the way down again, through the logic
    // library to the driver.
    EXPECT_EQ(lines,
              "kxapi => amountDueKX(1870, \"sale-\n"
              "kxlogic => CKXLogics::amountDue(187\n"
              "kxlogic !! CKXLogics::amountDue: Pa\n"
              "kxapi !! amountDueKX: Failed! Ret\n"
              "kxapi => disablePayinKX(message)\n"
              "kxlogic => CKXLogics::disablePayin(\n"
              "kxlogic -> g\n"
              "KX => Wirello kx_002(): Req = \n"
              "KX !! CProtocol::sendRequest: \n"
              "KX == X\x1cSend failed\n"
              "kxlogic !! CKXLogics::disablePayin:\n"
              "kxapi !! disablePayinKX: Failed! \n"
              "kxapi => logoutKX(message)\n"
              "kxlogic => CKXLogics::logout()\n"
              "kxlogic -> b\n"
              "KX => Wirello kx_002(): Req = \n");
}
