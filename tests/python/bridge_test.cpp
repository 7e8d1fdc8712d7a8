// The Python bridge with a real worker thread; the test thread plays the PLC thread scan by scan.
#include <algorithm>
#include <deque>
#include <map>

#include "application/library_blocks.h"
#include "tests/python/bridge_app.h"
#include "tests/python/bridge_fixture.h"

namespace {

using namespace bridge_test;

// One evaluation instance of the test's own, run as PYTHON_EVAL or PYTHON_POLL.
class Evaluation : public Bridge {
  protected:
    void SetUp() override {
        Bridge::SetUp();
        // A new fixture object is built for each test, so the instance starts from its zeroed
        // member and is initialised here, after the runtime has started. No flag, phase or edge
        // state carries over from one test to the next.
        PYTHON_EVAL_init__(&fb, 0);
    }
    void run_body() {
        // Both bodies work on the same PYTHON_EVAL instance, so the helpers below serve the two
        // blocks alike. A test that wants the polling block sets poll_ before its first run.
        if (poll_) {
            PYTHON_POLL_body__(&fb);
        } else {
            PYTHON_EVAL_body__(&fb);
        }
    }
    // One run in a scan holding the lock; the phase as the run left it, before the worker could
    // take the request.
    IEC_UDINT run() {
        IEC_UDINT phase = EVAL_IDLE;
        scan([&] {
            run_body();
            phase = get(fb.PHASE);
        });
        return phase;
    }
    void run_without_lock() {
        scan_without_lock([&] { run_body(); });
    }
    void submit(bool on) { set(fb.SUBMIT, IEC_BOOL{on}); }
    // Runs until the queued request's reply has been published (the worker answers at once).
    void exchange(const std::string& script) {
        // Needs an idle instance whose last run saw SUBMIT FALSE; otherwise there is no rising
        // edge and replied() fails after 10 s. Callers that exchange in a loop therefore end each
        // turn with submit(false) and run(). A failed assertion returns from this helper only; the
        // calling test continues.
        set_text(fb.SCRIPT, script);
        submit(true);
        run();
        ASSERT_TRUE(replied(fb));
        run();
    }

    PYTHON_EVAL fb{};
    bool poll_ = false;
};

// Replies given in order, one per request (nullopt: a null reply).
Worker::Responder replies_in_order(std::vector<std::optional<std::string>> replies) {
    // The queue is shared because std::function copies the lambda it stores: each copy must draw
    // from the same deque, and a const call operator could not pop from a deque captured by value.
    // There must be at least one entry per request, since front() on an empty deque is undefined.
    auto queue =
        std::make_shared<std::deque<std::optional<std::string>>>(replies.begin(), replies.end());
    return [queue](const std::string&) {
        std::optional<std::string> reply = queue->front();
        queue->pop_front();
        return reply;
    };
}

TEST_F(Evaluation, RequestTravelsToTheWorkerAndItsReplyBack) {
    Worker& worker = start_worker();
    EXPECT_FALSE(worker.request_arrives(1));  // the first call waits: nothing is queued

    set_text(fb.SCRIPT, "1+1");
    submit(true);
    EXPECT_EQ(run(), EVAL_QUEUED);  // queued in the run that saw the edge
    EXPECT_EQ(get(fb.DONE), 0);
    ASSERT_TRUE(worker.wait_requests(1));  // woken by the end of that scan
    EXPECT_EQ(worker.requests()[0].text, "1+1");
    // The id handed out is the address of the instance itself, which lets the tests with several
    // instances tell whose request was served.
    EXPECT_EQ(worker.requests()[0].id, &fb);

    ASSERT_TRUE(replied(fb));  // the worker's next call brought the reply
    EXPECT_EQ(text_of(fb.EXCHANGE), "re:1+1");
    // The worker's call writes the reply into EXCHANGE and nothing else the user sees. REPLY and
    // DONE are assigned by the body, so they keep their old values until the next run on the PLC
    // thread.
    EXPECT_EQ(text_of(fb.REPLY), "");
    EXPECT_EQ(get(fb.DONE), 0);

    run();
    EXPECT_EQ(text_of(fb.REPLY), "re:1+1");
    EXPECT_EQ(get(fb.DONE), 1);
    EXPECT_EQ(get(fb.PHASE), EVAL_IDLE);
    EXPECT_EQ(get(fb.ARMED), 0);
    EXPECT_EQ(get(fb.ENO), 1);
}

TEST_F(Evaluation, HeldSubmitStartsOneRequestAndDoneLastsUntilSubmitFalls) {
    Worker& worker = start_worker();
    exchange("x");
    // SUBMIT is still TRUE, so SUBMIT_PREV equals it and no run sees an edge. DONE is kept by
    // level: it must survive each of these runs, not just the one that published.
    for (int i = 0; i < 5; ++i) {
        run();
        EXPECT_EQ(get(fb.DONE), 1);
        EXPECT_EQ(get(fb.PHASE), EVAL_IDLE);
    }
    EXPECT_FALSE(worker.request_arrives(2));

    submit(false);
    run();
    EXPECT_EQ(get(fb.DONE), 0);
    // Only DONE is taken back when SUBMIT falls; the text of the last reply stays readable.
    EXPECT_EQ(text_of(fb.REPLY), "re:x");
}

TEST_F(Evaluation, EdgeWhileARequestIsInFlightIsIgnored) {
    Worker& worker = start_worker();
    // Holding keeps the request in flight for as long as the test needs. The release count starts
    // at 0, so request 1 waits until the count reaches 1.
    worker.hold();
    set_text(fb.SCRIPT, "first");
    submit(true);
    run();
    ASSERT_TRUE(worker.wait_requests(1));

    // This run with SUBMIT FALSE is what makes the next TRUE a real rising edge. Without it the
    // test would show only that a held SUBMIT is ignored.
    submit(false);
    run();
    set_text(fb.SCRIPT, "second");
    submit(true);
    run();  // a second rising edge while running
    EXPECT_EQ(text_of(fb.PENDING), "first");
    EXPECT_EQ(get(fb.PHASE), EVAL_RUNNING);

    worker.release();
    ASSERT_TRUE(replied(fb));
    run();
    EXPECT_EQ(text_of(fb.REPLY), "re:first");
    EXPECT_EQ(get(fb.DONE), 1);
    run();  // SUBMIT still TRUE: the ignored edge is not remembered
    // Releases are counted, so this one is kept for a request that has not arrived yet. The count
    // is now 2, and the request "second" further down is answered without another release.
    worker.release();
    EXPECT_FALSE(worker.request_arrives(2));

    submit(false);
    run();
    submit(true);
    run();
    ASSERT_TRUE(worker.wait_requests(2));
    EXPECT_EQ(worker.requests()[1].text, "second");
}

TEST_F(Evaluation, ScanWithoutTheLockNeitherPublishesNorQueues) {
    Worker& worker = start_worker();
    set_text(fb.SCRIPT, "a");
    submit(true);
    run();
    ASSERT_TRUE(replied(fb));

    // The reply has arrived, but taking it out of EXCHANGE needs the bridge lock. The run leaves
    // PHASE at REPLIED, so nothing is lost and the next run with the lock publishes it.
    run_without_lock();
    EXPECT_EQ(get(fb.PHASE), EVAL_REPLIED);
    EXPECT_EQ(text_of(fb.REPLY), "");
    EXPECT_EQ(get(fb.DONE), 0);

    run();
    EXPECT_EQ(text_of(fb.REPLY), "re:a");
    EXPECT_EQ(get(fb.DONE), 1);

    submit(false);
    run_without_lock();  // DONE still falls with SUBMIT
    EXPECT_EQ(get(fb.DONE), 0);
    EXPECT_EQ(get(fb.SUBMIT_PREV), 0);

    set_text(fb.SCRIPT, "b");
    submit(true);
    run_without_lock();  // armed, with the text of this run, but not queued
    EXPECT_EQ(get(fb.ARMED), 1);
    EXPECT_EQ(text_of(fb.PENDING), "b");
    EXPECT_EQ(get(fb.PHASE), EVAL_IDLE);

    // SUBMIT does not change here, so there is no new edge: the run queues because ARMED is still
    // set. Changing SCRIPT to "c" first shows that the text comes from PENDING and not from a
    // second look at SCRIPT.
    set_text(fb.SCRIPT, "c");
    EXPECT_EQ(run(), EVAL_QUEUED);
    ASSERT_TRUE(worker.wait_requests(2));
    EXPECT_EQ(worker.requests()[1].text, "b");  // SCRIPT as it was at the rising edge
}

TEST_F(Evaluation, RepliesArriveCutTo126Characters) {
    struct Case {
        const char* what;
        // With nullopt the worker passes a null pointer to PythonIterator, which is a different
        // input from a pointer to an empty text, though both publish an empty reply here.
        std::optional<std::string> reply;
        std::string published;
    };
    const std::string full(126, 'r');
    const std::vector<Case> cases = {
        {"short", "abc", "abc"},
        {"126 characters", full, full},
        {"127 characters", full + "x", full},
        {"300 characters", std::string(300, 'z'), std::string(126, 'z')},
        {"empty", "", ""},
        {"null: the empty text", std::nullopt, ""},
    };
    std::vector<std::optional<std::string>> replies;
    for (const Case& c : cases)
        replies.push_back(c.reply);
    // Each case makes exactly one request, so the replies line up with the cases by position. A
    // case that sent none, or two, would shift the replies of those after it.
    start_worker(replies_in_order(replies));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        exchange("q");
        EXPECT_EQ(get(fb.DONE), 1);
        // The length byte is checked by itself because text_of() caps it at the capacity: a stored
        // length of 127 would still give 126 characters and pass the comparison below.
        EXPECT_EQ(size_t{get(fb.REPLY).len}, c.published.size());
        EXPECT_EQ(text_of(fb.REPLY), c.published);
        submit(false);
        run();
    }
}

TEST_F(Evaluation, RequestReachesTheWorkerWholeAndTerminated) {
    struct Case {
        const char* what;
        IEC_STRING script;
        std::string received;
    };
    IEC_STRING beyond = make_string("ab");
    // The length stays 2 while the remaining 124 characters become 'X'. The worker must receive
    // "ab", so the terminator has to come from the length and not from a zero byte found in the
    // body.
    std::memset(beyond.body + 2, 'X', kIecStringCapacity - 2);
    const std::string full(126, 's');
    const Case cases[] = {
        {"empty", make_string(""), ""},
        {"short", make_string("print(1)"), "print(1)"},
        {"126 characters", make_string(full), full},
        {"characters beyond the length stay behind", beyond, "ab"},
    };
    Worker& worker = start_worker();
    // The hold keeps the worker between receiving a request and answering it. That gives the test
    // time to look at EXCHANGE before the reply overwrites it.
    worker.hold();
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plc::shared_store(fb.SCRIPT.value, c.script);
        plc::shared_store(fb.EXCHANGE.flags, FLAG_DEBUG);  // a flag the bridge must leave alone
        submit(true);
        run();
        ASSERT_TRUE(worker.wait_requests(++count));
        EXPECT_EQ(worker.requests().back().text, c.received);
        // The hand-out wrote nothing into the cell: value and flags byte as queued.
        IEC_STRING exchange = get(fb.EXCHANGE);
        // The whole value is compared, including the characters behind the length. For the "ab"
        // case this proves that the 'X' tail was copied along and that no terminator was written
        // at position 2.
        EXPECT_EQ(std::memcmp(&exchange, &c.script, sizeof exchange), 0);
        EXPECT_EQ(plc::shared_load(fb.EXCHANGE.flags), FLAG_DEBUG);

        worker.release();
        ASSERT_TRUE(replied(fb));
        run();
        submit(false);
        run();
    }
}

TEST_F(Evaluation, ForcedExchangeKeepsItsLengthAndFlags) {
    IEC_STRING overlong = make_string("");
    overlong.len = 200;  // a length byte beyond the capacity reads as 126
    std::memset(overlong.body, 'o', kIecStringCapacity);
    struct Case {
        const char* what;
        IEC_STRING forced;
        std::optional<std::string> reply;
        std::string received;
        IEC_STRING published;
    };
    // make_string() zeroes the body, so a length beyond the text covers zero bytes.
    // with_tail("abc", 7) gives length 7 and the characters a, b, c followed by four zeros, the
    // padding expected when a short reply meets a longer forced length.
    auto with_tail = [](const char* text, size_t length) {
        IEC_STRING value = make_string(text);
        value.len = static_cast<uint8_t>(length);
        return value;
    };
    // The copy keeps the length byte of 200 and changes only the characters: a forced cell takes
    // the reply's 126 characters of 'z', but its length byte is never corrected.
    IEC_STRING overlong_reply = overlong;
    std::memset(overlong_reply.body, 'z', kIecStringCapacity);
    const Case cases[] = {
        {"shorter reply, padded with zero bytes", make_string("forced!"), "abc", "forced!",
         with_tail("abc", 7)},
        {"longer reply, cut to the length", make_string("forced!"), "0123456789", "forced!",
         make_string("0123456")},
        {"null reply leaves the cell as it is", make_string("forced!"), std::nullopt, "forced!",
         make_string("forced!")},
        {"length byte above the capacity", overlong, std::string(300, 'z'), std::string(126, 'o'),
         overlong_reply},
    };
    std::vector<std::optional<std::string>> replies;
    for (const Case& c : cases)
        replies.push_back(c.reply);
    Worker& worker = start_worker(replies_in_order(replies));
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        force(fb.EXCHANGE, c.forced);
        // The text "script" never reaches the worker. EXCHANGE is forced, so queueing does not
        // assign it and the worker reads the forced value instead.
        exchange("script");
        ASSERT_TRUE(worker.wait_requests(++count));
        EXPECT_EQ(worker.requests().back().text, c.received);
        IEC_STRING exchange = get(fb.EXCHANGE);
        EXPECT_EQ(std::memcmp(&exchange, &c.published, sizeof exchange), 0);
        EXPECT_EQ(plc::shared_load(fb.EXCHANGE.flags), FLAG_FORCED);
        IEC_STRING reply = get(fb.REPLY);
        // REPLY takes over the forced cell's value byte for byte, odd length included. Comparing
        // memory catches this for the length of 200, which text_of() would show as 126.
        EXPECT_EQ(std::memcmp(&reply, &c.published, sizeof reply), 0);
        EXPECT_EQ(get(fb.DONE), 1);
        submit(false);
        run();
    }
}

TEST_F(Evaluation, ForcedCellsAreNotAssigned) {
    struct Outcome {
        // No value means that no request may reach the worker in this case; the test then neither
        // waits for one nor raises its count.
        std::optional<std::string> request;
        std::string reply;
        IEC_BOOL done;
        IEC_BOOL eno;
    };
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the instance to
        // prepare is passed in.
        void (*force_cells)(PYTHON_EVAL& fb);
        Outcome outcome;
    };
    const Case cases[] = {
        {"nothing forced", [](PYTHON_EVAL&) {}, {"s", "re:s", 1, 1}},
        {"DONE forced FALSE",
         [](PYTHON_EVAL& fb) { force(fb.DONE, IEC_BOOL{0}); },
         {"s", "re:s", 0, 1}},
        {"REPLY forced",
         [](PYTHON_EVAL& fb) { force(fb.REPLY, make_string("keep")); },
         {"s", "keep", 1, 1}},
        {"PENDING forced: its value is sent",
         [](PYTHON_EVAL& fb) { force(fb.PENDING, make_string("pinned")); },
         {"pinned", "re:pinned", 1, 1}},
        {"ENO forced FALSE: the body still runs",
         [](PYTHON_EVAL& fb) { force(fb.ENO, IEC_BOOL{0}); },
         {"s", "re:s", 1, 0}},
        {"SUBMIT_PREV forced TRUE: no edge",
         [](PYTHON_EVAL& fb) { force(fb.SUBMIT_PREV, IEC_BOOL{1}); },
         {std::nullopt, "", 0, 1}},
        {"ARMED forced FALSE: never armed",
         [](PYTHON_EVAL& fb) { force(fb.ARMED, IEC_BOOL{0}); },
         {std::nullopt, "", 0, 1}},
        {"ARMED forced to 2: neither 0 nor 1",
         [](PYTHON_EVAL& fb) { force(fb.ARMED, IEC_BOOL{2}); },
         {std::nullopt, "", 0, 1}},
        {"PHASE forced RUNNING: nothing queued",
         [](PYTHON_EVAL& fb) { force(fb.PHASE, EVAL_RUNNING); },
         {std::nullopt, "", 0, 1}},
    };
    Worker& worker = start_worker();
    size_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Assigning a fresh value drops the forced flags of the previous case. The worker has no
        // hold on the instance at this point: a case that sent a request waited for the reply and
        // then ran once more.
        fb = PYTHON_EVAL{};
        PYTHON_EVAL_init__(&fb, 0);
        c.force_cells(fb);
        set_text(fb.SCRIPT, "s");
        submit(true);
        run();
        if (c.outcome.request) {
            ASSERT_TRUE(worker.wait_requests(++count));
            EXPECT_EQ(worker.requests().back().text, *c.outcome.request);
            ASSERT_TRUE(replied(fb));
        }
        // With a reply this run publishes it. In the cases without a request it gives the body a
        // second chance to queue one by mistake.
        run();
        EXPECT_EQ(text_of(fb.REPLY), c.outcome.reply);
        EXPECT_EQ(get(fb.DONE), c.outcome.done);
        EXPECT_EQ(get(fb.ENO), c.outcome.eno);
    }
    // The four cases without a request come last, so count is 5 here and a request from one of
    // them would show up as the sixth.
    EXPECT_FALSE(worker.request_arrives(count + 1));
}

TEST_F(Evaluation, PollRearmsWithOneRequestInFlightAndDoneForOneRun) {
    poll_ = true;
    Worker& worker = start_worker();
    worker.hold();
    set_text(fb.SCRIPT, "a");
    submit(true);
    EXPECT_EQ(run(), EVAL_QUEUED);
    EXPECT_EQ(get(fb.ARMED), 0);  // cleared by the queueing
    ASSERT_TRUE(worker.wait_requests(1));

    // SCRIPT moves on to "b" and then "c" while "a" is in flight. The first run after the queueing
    // arms with "b"; the next finds ARMED already set and must leave PENDING alone.
    set_text(fb.SCRIPT, "b");
    run();  // re-armed with this run's text, nothing queued
    EXPECT_EQ(get(fb.ARMED), 1);
    EXPECT_EQ(text_of(fb.PENDING), "b");
    set_text(fb.SCRIPT, "c");
    run();
    EXPECT_EQ(text_of(fb.PENDING), "b");
    EXPECT_EQ(get(fb.DONE), 0);

    std::vector<IEC_BOOL> done;
    // Each round answers one request and runs three times. Round one publishes "re:a" and queues
    // "b", then its second run arms "c"; round two publishes "re:b" and queues "c", then arms "c"
    // again. DONE is 1 in the first run of each round only.
    for (int round = 0; round < 2; ++round) {
        worker.release();
        ASSERT_TRUE(replied(fb));
        for (int i = 0; i < 3; ++i) {
            IEC_UDINT phase = run();
            done.push_back(get(fb.DONE));
            if (i == 0) {
                EXPECT_EQ(phase, EVAL_QUEUED);  // the re-armed request, at once
            }
        }
    }
    EXPECT_EQ(done, (std::vector<IEC_BOOL>{1, 0, 0, 1, 0, 0}));
    EXPECT_EQ(text_of(fb.REPLY), "re:b");
    ASSERT_TRUE(worker.wait_requests(3));
    EXPECT_FALSE(worker.request_arrives(4));  // one request in flight at a time
    std::vector<std::string> texts;
    for (const Worker::Request& r : worker.requests())
        texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));

    // SUBMIT falls while "c" is armed: the armed request is queued all the same, nothing after it.
    submit(false);
    worker.release();
    ASSERT_TRUE(replied(fb));
    EXPECT_EQ(run(), EVAL_QUEUED);
    EXPECT_EQ(get(fb.DONE), 1);
    ASSERT_TRUE(worker.wait_requests(4));
    EXPECT_EQ(worker.requests()[3].text, "c");
    worker.release();
    ASSERT_TRUE(replied(fb));
    run();
    EXPECT_EQ(get(fb.DONE), 1);
    // SUBMIT was FALSE in the run that queued the last request and in this one, so nothing has
    // armed the block again and polling ends here.
    EXPECT_EQ(get(fb.ARMED), 0);
    run();
    EXPECT_EQ(get(fb.DONE), 0);
    EXPECT_EQ(get(fb.PHASE), EVAL_IDLE);
    EXPECT_FALSE(worker.request_arrives(5));
}

TEST_F(Evaluation, EnFalseHoldsTheReplyUntilTheFirstRunWithEn) {
    Worker& worker = start_worker();
    set_text(fb.SCRIPT, "q");
    submit(true);
    run();
    set(fb.EN, IEC_BOOL{0});
    ASSERT_TRUE(worker.wait_requests(1));
    ASSERT_TRUE(replied(fb));  // travels back while EN is FALSE
    // With EN FALSE the body only reports ENO FALSE. It does not touch the reply, although this
    // scan holds the lock.
    run();
    EXPECT_EQ(get(fb.ENO), 0);
    EXPECT_EQ(get(fb.DONE), 0);
    EXPECT_EQ(get(fb.PHASE), EVAL_REPLIED);

    set(fb.EN, IEC_BOOL{1});
    // EN alone is not enough: publishing also needs the lock, so the reply waits for one more run.
    run_without_lock();
    EXPECT_EQ(get(fb.PHASE), EVAL_REPLIED);
    run();
    EXPECT_EQ(get(fb.ENO), 1);
    EXPECT_EQ(get(fb.DONE), 1);
    EXPECT_EQ(text_of(fb.REPLY), "re:q");
}

TEST_F(Evaluation, StopWhileTheWorkerWaitsEndsItsLoop) {
    Worker& worker = start_worker();
    EXPECT_FALSE(worker.request_arrives(1));
    stopPLC();
    ASSERT_TRUE(worker.wait_finished());

    // Later calls return null at once, until the next start; a reply passed then is dropped.
    int sentinel = 0;
    // The id starts out as a known address so that the test can see that a call returning null
    // leaves it unwritten.
    void* id = &sentinel;
    EXPECT_EQ(PythonIterator(nullptr, &id), nullptr);
    EXPECT_EQ(PythonIterator("late", &id), nullptr);
    EXPECT_EQ(id, &sentinel);

    worker_.reset();
    ASSERT_EQ(startPLC(0, nullptr), 0);
    ASSERT_TRUE(sim::wait_until_timer_idle());
    Worker& next = start_worker();
    exchange("again");
    EXPECT_EQ(text_of(fb.REPLY), "re:again");
    // One request in all: neither the dropped "late" reply nor the earlier run of the bridge left
    // anything for the new worker.
    EXPECT_EQ(next.requests().size(), 1u);
}

TEST_F(Evaluation, StopWhileARequestIsRunningDropsItsReply) {
    Worker& worker = start_worker();
    worker.hold();
    set_text(fb.SCRIPT, "slow");
    submit(true);
    run();
    ASSERT_TRUE(worker.wait_requests(1));
    stopPLC();
    worker.release();  // the reply comes after the stop
    ASSERT_TRUE(worker.wait_finished());
    // The worker's next call brings "re:slow" to a closed bridge and gets null. The instance stays
    // exactly as it was at the hand-out, with the request text still in EXCHANGE.
    EXPECT_EQ(get(fb.PHASE), EVAL_RUNNING);
    EXPECT_EQ(text_of(fb.EXCHANGE), "slow");
}

// ---- Several evaluation instances -------------------------------------------------------------

#ifdef BRIDGE_APP_ONE_SLOT
constexpr int32_t kSlots = 1;
#else
constexpr int32_t kSlots = bridge_app::kInstances;
#endif

TEST(BridgeTable, HasTheApplicationsNumberOfSlots) {
    // This test is built in both variants. The table has three slots when the application defines
    // it and one when the bridge's own definition is used.
    EXPECT_EQ(plc::python_eval_slots.count, kSlots);
}

// Three instances need three slots: not in the one-slot variant.
#ifndef BRIDGE_APP_ONE_SLOT

// The order in which the program runs the instances' bodies in each scan.
int run_order[bridge_app::kInstances] = {0, 1, 2};

void run_instances() {
    for (int index : run_order)
        PYTHON_EVAL_body__(&bridge_app::evals[index]);
}

// `first` in this order, then the other instances.
void set_run_order(const std::vector<int>& first) {
    // For {2, 0} the order becomes 2, 0, 1. The indices given must be distinct and below
    // kInstances: the copy writes as many elements as order holds, and run_order has room for
    // exactly kInstances.
    std::vector<int> order = first;
    for (int index = 0; index < bridge_app::kInstances; ++index) {
        if (std::find(first.begin(), first.end(), index) == first.end()) order.push_back(index);
    }
    std::copy(order.begin(), order.end(), run_order);
}

class Instances : public Bridge {
  protected:
    void SetUp() override {
        Bridge::SetUp();
        // run_order is a global and outlives a test, so each test puts it back to 0, 1, 2.
        set_run_order({});
    }
    static void run() { scan(run_instances); }
    static PYTHON_EVAL& eval(int index) { return bridge_app::evals[index]; }
    static void submit(int index, const std::string& script) {
        set_text(eval(index).SCRIPT, script);
        set(eval(index).SUBMIT, IEC_BOOL{1});
    }
    static void withdraw_all() {
        // This only lowers the inputs. A run has to follow before the next submit(), or the bodies
        // never see SUBMIT FALSE and find no edge.
        for (PYTHON_EVAL& fb : bridge_app::evals)
            set(fb.SUBMIT, IEC_BOOL{0});
    }
};

TEST_F(Instances, RequestsOfOneScanAreServedInQueueOrderAndRepliesReturnToTheirOwn) {
    Worker& worker = start_worker();
    worker.hold();
    // Each round: the instances that submit, in the order the program runs them, all in one scan.
    // Four requests and then two more: the last round's slots wrap round the table.
    struct Round {
        std::vector<int> order;
        std::vector<std::string> scripts;
    };
    // Three, two and two requests make seven in all, so the table's three slots have to be reused.
    // The orders also differ from the instances' index order, which shows that requests are served
    // as queued and not by index.
    const Round rounds[] = {
        {{0, 1, 2}, {"a", "b", "c"}},
        {{2, 0}, {"d", "e"}},
        {{1, 2}, {"f", "g"}},
    };
    std::vector<std::pair<std::string, void*>> expected;
    for (const Round& round : rounds) {
        run();  // the previous round's replies (if any) published
        withdraw_all();
        run();
        set_run_order(round.order);
        for (size_t i = 0; i < round.order.size(); ++i) {
            submit(round.order[i], round.scripts[i]);
            expected.push_back({round.scripts[i], &eval(round.order[i])});
        }
        run();  // all of the round queued in one scan
        // The phase is either QUEUED or RUNNING: the worker may already have taken the first
        // request when the test looks, so only IDLE can be ruled out.
        for (int index : round.order)
            EXPECT_NE(get(eval(index).PHASE), EVAL_IDLE);

        // All releases can be given at once because they are counted. After the first round the
        // count is 3, which lets requests 1, 2 and 3 through one after another, even those the
        // worker has not fetched yet.
        for (size_t i = 0; i < round.order.size(); ++i)
            worker.release();
        // Waiting for the whole round first means that the single run below publishes all of its
        // replies.
        for (int index : round.order)
            ASSERT_TRUE(replied(eval(index)));
        run();
        for (size_t i = 0; i < round.order.size(); ++i) {
            PYTHON_EVAL& fb = eval(round.order[i]);
            EXPECT_EQ(text_of(fb.REPLY), "re:" + round.scripts[i]);
            EXPECT_EQ(get(fb.DONE), 1);
        }
    }
    ASSERT_TRUE(worker.wait_requests(expected.size()));
    std::vector<std::pair<std::string, void*>> served;
    for (const Worker::Request& r : worker.requests())
        served.push_back({r.text, r.id});
    EXPECT_EQ(served, expected);
}

TEST_F(Instances, WaitingRequestsKeepTheirSlotsWhileOneIsEvaluated) {
    Worker& worker = start_worker();
    worker.hold();
    submit(0, "first");
    run();
    ASSERT_TRUE(worker.wait_requests(1));
    submit(1, "second");
    submit(2, "third");
    run();
    EXPECT_EQ(get(eval(0).PHASE), EVAL_RUNNING);
    EXPECT_EQ(get(eval(1).PHASE), EVAL_QUEUED);
    EXPECT_EQ(get(eval(2).PHASE), EVAL_QUEUED);

    worker.release();  // the reply to "first"; then "second", which kept its slot
    ASSERT_TRUE(worker.wait_requests(2));
    EXPECT_EQ(worker.requests()[1].text, "second");
    // This run publishes the first reply while "second" is held by the worker and "third" still
    // waits in the table; neither may be disturbed by it.
    run();
    EXPECT_EQ(text_of(eval(0).REPLY), "re:first");
    worker.release();
    worker.release();
    // Waiting for the third reply is enough. The worker serves the requests in order, so the reply
    // to "second" was stored before it.
    ASSERT_TRUE(replied(eval(2)));
    run();
    EXPECT_EQ(text_of(eval(1).REPLY), "re:second");
    EXPECT_EQ(text_of(eval(2).REPLY), "re:third");
}

#endif  // BRIDGE_APP_ONE_SLOT

}  // namespace
