// The library blocks: initialisation, the EN/ENO frame, LOGGER's records and PYTHON_GEAR's
// timelines (with a real worker thread; the test thread plays the PLC thread).
#include <cstring>

#include "application/library_blocks.h"
#include "tests/python/bridge_fixture.h"

namespace {

using namespace bridge_test;

// ---- Initialisation ---------------------------------------------------------------------------

// One cell of a record, seen as bytes: where its value and flags byte lie, and its initial value.
struct CellRef {
    std::string name;
    uint8_t* value;
    size_t size;
    uint8_t* flags;
    // Compared as little-endian bytes, with zeros beyond the fourth; 0 for a text cell therefore
    // means that its length and its whole body are zero.
    uint32_t initial;
};

template <class T>
CellRef ref(const std::string& name, value_cell<T>& cell, uint32_t initial = 0) {
    // The pointers lead into the block itself, so a CellRef is good only as long as that block
    // lives.
    return {name, reinterpret_cast<uint8_t*>(&cell.value), sizeof(T), &cell.flags, initial};
}

// Serves PYTHON_POLL as well, whose blocks check_init passes here, and with a prefix the EVALUATOR
// inside a PYTHON_GEAR.
std::vector<CellRef> cells_of(PYTHON_EVAL& fb, const std::string& prefix = "") {
    return {ref(prefix + "EN", fb.EN, 1),
            ref(prefix + "ENO", fb.ENO, 1),
            ref(prefix + "SUBMIT", fb.SUBMIT),
            ref(prefix + "SCRIPT", fb.SCRIPT),
            ref(prefix + "DONE", fb.DONE),
            ref(prefix + "REPLY", fb.REPLY),
            ref(prefix + "PHASE", fb.PHASE, EVAL_IDLE),
            ref(prefix + "EXCHANGE", fb.EXCHANGE),
            ref(prefix + "PENDING", fb.PENDING),
            ref(prefix + "SUBMIT_PREV", fb.SUBMIT_PREV),
            ref(prefix + "ARMED", fb.ARMED)};
}

std::vector<CellRef> cells_of(LOGGER& fb) {
    return {ref("EN", fb.EN, 1),  ref("ENO", fb.ENO, 1),           ref("SEND", fb.SEND),
            ref("TEXT", fb.TEXT), ref("SEVERITY", fb.SEVERITY, 2), ref("SEND_PREV", fb.SEND_PREV)};
}

std::vector<CellRef> cells_of(PYTHON_GEAR& fb) {
    std::vector<CellRef> cells = {ref("EN", fb.EN, 1),
                                  ref("ENO", fb.ENO, 1),
                                  ref("PERIOD", fb.PERIOD),
                                  ref("SUBMIT", fb.SUBMIT),
                                  ref("SCRIPT", fb.SCRIPT),
                                  ref("DONE", fb.DONE),
                                  ref("REPLY", fb.REPLY),
                                  ref("COUNT", fb.COUNT),
                                  ref("NEXT_COUNT", fb.NEXT_COUNT),
                                  ref("PERIOD_REACHED", fb.PERIOD_REACHED),
                                  ref("NEW_COUNT", fb.NEW_COUNT),
                                  ref("FIRE", fb.FIRE)};
    // The nested block's cells join the list, so PYTHON_GEAR's init must reach them too, with the
    // same retain argument.
    for (const CellRef& cell : cells_of(fb.EVALUATOR, "EVALUATOR."))
        cells.push_back(cell);
    return cells;
}

// Every value garbage and every flags byte `flags`; init; then every value initial, and every
// flags byte `flags` with FLAG_RETAIN added exactly when retained.
template <class FB>
void check_init(void (*init)(FB*, IEC_BOOL), size_t expected_cells) {
    struct Case {
        const char* what;
        uint8_t flags_before;
        IEC_BOOL retain;
        uint8_t flags_after;
    };
    // The last case passes 0x40 to show that retain is tested for non-zero: its bits must not find
    // their way into the flags.
    const Case cases[] = {
        {"retain FALSE leaves the flags", 0x00, 0, 0x00},
        {"retain FALSE keeps forced and debug", FLAG_FORCED | FLAG_DEBUG, 0,
         FLAG_FORCED | FLAG_DEBUG},
        {"retain TRUE marks every cell", 0x00, 1, FLAG_RETAIN},
        {"retain as any non-zero byte", FLAG_FORCED, 0x40, FLAG_FORCED | FLAG_RETAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FB fb;
        // No initial value consists of 0xAB bytes, so a cell that init leaves out keeps its
        // garbage and is caught below.
        std::memset(&fb, 0xAB, sizeof fb);
        std::vector<CellRef> cells = cells_of(fb);
        // Ties the list to the number the caller states; a cell dropped from cells_of would
        // otherwise go unchecked without notice.
        ASSERT_EQ(cells.size(), expected_cells);
        for (const CellRef& cell : cells)
            *cell.flags = c.flags_before;
        init(&fb, c.retain);
        for (const CellRef& cell : cells) {
            SCOPED_TRACE(cell.name);
            std::vector<uint8_t> expected(cell.size, 0);
            // Byte i of the initial value, lowest first: SEVERITY's 2 gives 02 and then zeros. The
            // limit of 4 keeps the shift below the 32 bits of initial.
            for (size_t i = 0; i < cell.size && i < 4; ++i)
                expected[i] = cell.initial >> (8 * i);
            EXPECT_EQ(std::vector<uint8_t>(cell.value, cell.value + cell.size), expected);
            EXPECT_EQ(*cell.flags, c.flags_after);
        }
    }
}

TEST(BlockInit, EveryCellGetsItsInitialValueAndRetainMarksEveryCell) {
    {
        SCOPED_TRACE("LOGGER");
        check_init<LOGGER>(LOGGER_init__, 6);
    }
    {
        SCOPED_TRACE("PYTHON_EVAL");
        check_init<PYTHON_EVAL>(PYTHON_EVAL_init__, 11);
    }
    {
        SCOPED_TRACE("PYTHON_POLL");
        check_init<PYTHON_POLL>(PYTHON_POLL_init__, 11);
    }
    {
        SCOPED_TRACE("PYTHON_GEAR: its twelve cells and the eleven of EVALUATOR");
        // The sum must match cells_of(PYTHON_GEAR&), which lists the block's own cells first and
        // then those of EVALUATOR.
        check_init<PYTHON_GEAR>(PYTHON_GEAR_init__, 12 + 11);
    }
}

// ---- The EN/ENO frame -------------------------------------------------------------------------

// With EN FALSE a run sets ENO FALSE (unless ENO is forced) and does nothing else; the witness is
// a cell that a run with EN TRUE would change, and `arm` makes it so.
template <class FB>
struct Frame {
    const char* type;
    void (*init)(FB*, IEC_BOOL);
    void (*body)(FB*);
    void (*arm)(FB&);
    // Takes the block as an argument, so the same function reads the witness in the block that ran
    // and in the copy made before.
    value_cell<IEC_BOOL>& (*witness)(FB&);
};

// Runs the block once with EN FALSE and compares all its bytes, then once with EN TRUE to prove
// that the armed input really would have changed something.
template <class FB>
void check_frame(const Frame<FB>& frame) {
    SCOPED_TRACE(frame.type);
    for (bool eno_forced : {false, true}) {
        SCOPED_TRACE(eno_forced ? "ENO forced TRUE" : "ENO free");
        FB fb;
        // The comparison below covers padding bytes as well, so they get a defined value before
        // init writes the cells.
        std::memset(&fb, 0, sizeof fb);
        frame.init(&fb, 0);
        frame.arm(fb);
        if (eno_forced) force(fb.ENO, IEC_BOOL{1});
        set(fb.EN, IEC_BOOL{0});
        FB before;
        // Taken after arming, forcing and clearing EN, so that any later difference comes from the
        // run alone.
        std::memcpy(&before, &fb, sizeof fb);
        frame.body(&fb);
        EXPECT_EQ(get(fb.ENO), eno_forced ? 1 : 0);
        // ENO is the one cell the run may change; with its old content put back, memcmp can cover
        // the whole block.
        fb.ENO = before.ENO;
        EXPECT_EQ(std::memcmp(&fb, &before, sizeof fb), 0) << "a cell changed with EN FALSE";

        set(fb.EN, IEC_BOOL{1});
        // The input is still armed, so this run does what the one before had to leave undone. ENO
        // reads 1 in both rounds, set by the run or held by the force.
        frame.body(&fb);
        EXPECT_EQ(get(fb.ENO), 1);
        EXPECT_NE(get(frame.witness(fb)), get(frame.witness(before)));
    }
}

TEST(BlockFrame, EnFalseClearsEnoAndEndsTheRun) {
    ResetLogCount();
    check_frame<LOGGER>({"LOGGER", LOGGER_init__, LOGGER_body__,
                         [](LOGGER& fb) { set(fb.SEND, IEC_BOOL{1}); },
                         [](LOGGER& fb) -> value_cell<IEC_BOOL>& { return fb.SEND_PREV; }});
    check_frame<PYTHON_EVAL>(
        {"PYTHON_EVAL", PYTHON_EVAL_init__, PYTHON_EVAL_body__,
         [](PYTHON_EVAL& fb) { set(fb.SUBMIT, IEC_BOOL{1}); },
         [](PYTHON_EVAL& fb) -> value_cell<IEC_BOOL>& { return fb.SUBMIT_PREV; }});
    // Armed by the same input as PYTHON_EVAL, but the run shows in ARMED here and in SUBMIT_PREV
    // there.
    check_frame<PYTHON_POLL>({"PYTHON_POLL", PYTHON_POLL_init__, PYTHON_POLL_body__,
                              [](PYTHON_POLL& fb) { set(fb.SUBMIT, IEC_BOOL{1}); },
                              [](PYTHON_POLL& fb) -> value_cell<IEC_BOOL>& { return fb.ARMED; }});
    // With PERIOD 1 the first run already counts from 0 to 1 and reaches the period, so
    // PERIOD_REACHED goes from 0 to 1.
    check_frame<PYTHON_GEAR>(
        {"PYTHON_GEAR", PYTHON_GEAR_init__, PYTHON_GEAR_body__,
         [](PYTHON_GEAR& fb) { set(fb.PERIOD, IEC_UINT{1}); },
         [](PYTHON_GEAR& fb) -> value_cell<IEC_BOOL>& { return fb.PERIOD_REACHED; }});
}

// ---- LOGGER -----------------------------------------------------------------------------------

struct Record {
    bool found;
    std::string text;
    // As GetLogMessage returned it, apart from the text, so that a record of size 0 can be told
    // from no record by found.
    uint32_t size;
};

Record record(uint8_t level, uint32_t number) {
    char buffer[256];
    uint32_t tick = 0xFFFFFFFF;
    uint32_t seconds = 0;
    uint32_t nanoseconds = 0;
    uint32_t size =
        GetLogMessage(level, number, buffer, sizeof buffer, &tick, &seconds, &nanoseconds);
    bool found = tick != 0xFFFFFFFF;  // written only for a record that was found
    // The size is limited to the buffer before the text is built, and without a record the buffer
    // is not read at all.
    return {found, std::string(buffer, found ? std::min<uint32_t>(size, sizeof buffer) : 0), size};
}

// Sums the four levels, so a test can show that a record went to the expected level and to no
// other.
uint32_t records_on_every_level() {
    uint32_t total = 0;
    for (uint8_t level = 0; level < 4; ++level)
        total += GetLogCount(level);
    return total;
}

class Logger : public ::testing::Test {
  protected:
    void SetUp() override {
        // The log outlives a single block and test, so the counts start from zero here; the tests
        // compare absolute numbers.
        ResetLogCount();
        LOGGER_init__(&fb, 0);
        set_text(fb.TEXT, "hello");
    }
    LOGGER fb{};
};

TEST_F(Logger, OneRecordPerRisingEdgeSeenWithEnTrue) {
    struct Step {
        IEC_BOOL en, send;
        uint32_t records;  // after the run
        IEC_BOOL eno;
    };
    // The rows are successive runs of one block, so each depends on those before it. Run 7 leaves
    // SEND_PREV at 0 and runs 8 to 10 do not touch it, so run 11 still sees an edge. In the last
    // row SEND rises and falls within runs 14 and 15, both with EN FALSE, and run 16 finds nothing
    // new.
    const Step steps[] = {
        {1, 0, 0, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1},  // held: one record
        {1, 0, 1, 1}, {1, 1, 2, 1}, {1, 0, 2, 1},                // a new edge
        {0, 0, 2, 0}, {0, 1, 2, 0}, {0, 1, 2, 0},                // an edge while EN is FALSE...
        {1, 1, 3, 1},                                            // ...seen in the first EN run
        {0, 0, 3, 0}, {1, 0, 3, 1}, {0, 1, 3, 0}, {0, 0, 3, 0}, {1, 0, 3, 1},  // a pulse unseen
    };
    int run = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(::testing::Message() << "run " << ++run);
        set(fb.EN, step.en);
        set(fb.SEND, step.send);
        LOGGER_body__(&fb);
        EXPECT_EQ(GetLogCount(2), step.records);
        EXPECT_EQ(get(fb.ENO), step.eno);
    }
    // The same three records as on level 2: none went to another level.
    EXPECT_EQ(records_on_every_level(), 3u);
}

TEST_F(Logger, RecordCarriesTheTextAtTheLevelOfSeverity) {
    struct Case {
        const char* what;
        IEC_DINT severity;
        IEC_STRING text;
        int level;  // -1: no ring takes it
        std::string logged;
    };
    IEC_STRING overlong = make_string("");
    // The length byte is set by hand to claim more than the body holds; the body is filled to its
    // capacity, so each of the 126 characters expected is an 'o'.
    overlong.len = 200;
    std::memset(overlong.body, 'o', kIecStringCapacity);
    // Severity 0x101 is 257, whose low byte is 1, hence level 1. Severity 4 is one above the last
    // level and must leave no record anywhere.
    const Case cases[] = {
        {"the initial severity: level 2", 2, make_string("hello"), 2, "hello"},
        {"level 0", 0, make_string("zero"), 0, "zero"},
        {"level 3", 3, make_string("three"), 3, "three"},
        {"the low 8 bits of SEVERITY", 0x101, make_string("low"), 1, "low"},
        {"empty text: a record of size 0", 2, make_string(""), 2, ""},
        {"126 characters", 2, make_string(std::string(126, 'c')), 2, std::string(126, 'c')},
        {"a length byte above 126 logs 126", 2, overlong, 2, std::string(126, 'o')},
        {"a level without a ring", 4, make_string("lost"), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResetLogCount();
        // Puts SEND_PREV back to 0, so that SEND gives a rising edge in every case.
        LOGGER_init__(&fb, 0);
        // For 2 the cell is left as init made it, so the first case tests the initial severity and
        // not a value written here.
        if (c.severity != 2) set(fb.SEVERITY, c.severity);
        plc::shared_store(fb.TEXT.value, c.text);
        set(fb.SEND, IEC_BOOL{1});
        LOGGER_body__(&fb);
        // The edge is used up even when no level takes the record; a later run with SEND held
        // would not try again.
        EXPECT_EQ(get(fb.SEND_PREV), 1);
        if (c.level < 0) {
            EXPECT_EQ(records_on_every_level(), 0u);
            continue;
        }
        EXPECT_EQ(records_on_every_level(), 1u);
        ASSERT_EQ(GetLogCount(static_cast<uint8_t>(c.level)), 1u);
        Record r = record(static_cast<uint8_t>(c.level), 0);
        EXPECT_TRUE(r.found);
        EXPECT_EQ(r.size, c.logged.size());
        EXPECT_EQ(r.text, c.logged);
    }
}

TEST_F(Logger, ForcedSendPrevMakesEveryRunAnEdge) {
    // The run cannot store SEND's value over the forced 0, so each of the three runs compares 1
    // with 0 and logs once.
    force(fb.SEND_PREV, IEC_BOOL{0});
    set(fb.SEND, IEC_BOOL{1});
    for (int i = 0; i < 3; ++i)
        LOGGER_body__(&fb);
    EXPECT_EQ(GetLogCount(2), 3u);
}

// ---- PYTHON_GEAR ------------------------------------------------------------------------------

class Gear : public Bridge {
  protected:
    void SetUp() override {
        // This override replaces the one in Bridge, so the bridge has to be set up by an explicit
        // call, before the block is used.
        Bridge::SetUp();
        PYTHON_GEAR_init__(&fb, 0);
        set_text(fb.SCRIPT, "tick");
    }
    PYTHON_EVAL& evaluator() { return fb.EVALUATOR; }

    // One run; true when it started a request. With the worker not held, a request started in this
    // run is answered before the run returns, so it is published in the next run.
    bool run(bool wait_for_reply = true) {
        // A phase that is already queued or running before the run belongs to an earlier request.
        // Without this value, a request still waiting for the worker would count as started again
        // in every run.
        IEC_UDINT before = get(evaluator().PHASE);
        IEC_UDINT after = EVAL_IDLE;
        scan([&] {
            PYTHON_GEAR_body__(&fb);
            after = get(evaluator().PHASE);  // before the worker can take the request
        });
        bool started = before != EVAL_QUEUED && before != EVAL_RUNNING && after == EVAL_QUEUED;
        // Waiting here makes the timelines independent of the worker's speed: the reply is there
        // before the next run begins. While the worker is held no reply can come, so the caller
        // must pass false.
        if (started && wait_for_reply) {
            EXPECT_TRUE(replied(evaluator()));
        }
        return started;
    }

    PYTHON_GEAR fb{};
};

TEST_F(Gear, Timelines) {
    struct Case {
        const char* what;
        IEC_UINT period;
        IEC_BOOL submit;
        // Runs are counted from 1, here as in starts.
        int release_after;  // 0: the worker answers at once; else it holds the first request
                            // until this run has ended
        std::vector<int> starts;
        std::vector<IEC_UINT> counts;  // COUNT after each run
        std::vector<IEC_BOOL> done;    // DONE after each run
    };
    // With PERIOD 3, run 3 brings COUNT back to 0 and starts a request, and run 4 publishes the
    // reply, with DONE TRUE for that run only. With PERIOD 1 the evaluator's SUBMIT never falls,
    // so it sees a single edge and DONE stays TRUE. In the slow case the request of run 3 is still
    // open in run 6, is released after run 7 and published in run 8, which leaves run 9 free to
    // start the next.
    const Case cases[] = {
        {"PERIOD 3 with SUBMIT",
         3,
         1,
         0,
         {3, 6, 9},
         {1, 2, 0, 1, 2, 0, 1, 2, 0},
         {0, 0, 0, 1, 0, 0, 1, 0, 0}},
        {"PERIOD 3 without SUBMIT: COUNT still cycles",
         3,
         0,
         0,
         {},
         {1, 2, 0, 1, 2, 0, 1, 2, 0},
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"PERIOD 1 with SUBMIT held: one request",
         1,
         1,
         0,
         {1},
         {0, 0, 0, 0, 0, 0},
         {0, 1, 1, 1, 1, 1}},
        {"PERIOD 3, a slow worker: the pulse of run 6 is lost",
         3,
         1,
         7,
         {3, 9},
         {1, 2, 0, 1, 2, 0, 1, 2, 0},
         {0, 0, 0, 0, 0, 0, 0, 1, 0}},
    };
    Worker& worker = start_worker();
    // One worker serves all the cases, so this total runs on across them: 3, 3, 4 and 6.
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fb = PYTHON_GEAR{};
        PYTHON_GEAR_init__(&fb, 0);
        set_text(fb.SCRIPT, "tick");
        set(fb.PERIOD, c.period);
        set(fb.SUBMIT, c.submit);
        // Must come before the first run, or the worker could answer the request of run 3 at once.
        if (c.release_after != 0) worker.hold();
        std::vector<int> starts;
        std::vector<IEC_UINT> counts;
        std::vector<IEC_BOOL> done;
        for (int n = 1; n <= static_cast<int>(c.counts.size()); ++n) {
            // Up to and including the run after which the worker is released, run() must not wait
            // for a reply.
            bool held = c.release_after != 0 && n <= c.release_after;
            if (run(!held)) starts.push_back(n);
            // COUNT returns to 0 in the very run that reaches the period, so with a non-zero
            // PERIOD the two cells must always agree.
            EXPECT_EQ(get(fb.PERIOD_REACHED), get(fb.COUNT) == 0 && c.period != 0 ? 1 : 0);
            counts.push_back(get(fb.COUNT));
            done.push_back(get(fb.DONE));
            if (n == c.release_after) {
                worker.release();
                // Waiting for the reply before run 8 makes sure that this run, and not a later
                // one, publishes it.
                ASSERT_TRUE(replied(evaluator()));
                worker.release();  // no more holding for this case's later requests
            }
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(counts, c.counts);
        EXPECT_EQ(done, c.done);
        requests += c.starts.size();
        ASSERT_TRUE(worker.wait_requests(requests));
        // Starts no request that the total would miss: COUNT only goes to 1 for PERIOD 3, and for
        // PERIOD 1 there is no new edge.
        run();  // publishes the last reply, if any, before the next case re-initialises
    }
    for (const Worker::Request& r : worker.requests())
        EXPECT_EQ(r.text, "tick");
}

TEST_F(Gear, PeriodZeroReachesOnceIn65536Runs) {
    Worker& worker = start_worker();
    set(fb.SUBMIT, IEC_BOOL{1});
    // The incremented count is what is compared with PERIOD: run 1 compares 1 with 0, so the
    // initial COUNT of 0 is no match.
    for (int n = 1; n < 65536; ++n) {
        ASSERT_FALSE(run()) << "run " << n;
        ASSERT_EQ(get(fb.COUNT), static_cast<IEC_UINT>(n));
    }
    EXPECT_TRUE(run());  // run 65536: NEXT_COUNT wraps to 0 = PERIOD
    EXPECT_EQ(get(fb.COUNT), 0);
    EXPECT_EQ(get(fb.PERIOD_REACHED), 1);
    EXPECT_TRUE(worker.wait_requests(1));
}

TEST_F(Gear, PeriodLoweredBelowCountRunsOnToTheWrap) {
    Worker& worker = start_worker();
    set(fb.PERIOD, IEC_UINT{10});
    set(fb.SUBMIT, IEC_BOOL{1});
    // COUNT goes to 5 without reaching 10, which leaves it above the PERIOD of 3 set next.
    for (int n = 1; n <= 5; ++n)
        ASSERT_FALSE(run());
    ASSERT_EQ(get(fb.COUNT), 5);
    set(fb.PERIOD, IEC_UINT{3});
    int n = 5;
    // The period is reached only when NEXT_COUNT equals PERIOD, not when it is above, so 6 does
    // not match 3. The loop counts the runs that start nothing; the run that ends it is added
    // afterwards.
    while (!run()) {
        ++n;
        // Well above the 65539 runs expected, so a block that never reaches its period fails here
        // instead of looping for ever.
        ASSERT_LT(n, 70000) << "no submission point";
    }
    ++n;
    // COUNT runs on to 65535 after run 65535, wraps to 0 in run 65536, and NEXT_COUNT reaches 3
    // in run 65539.
    EXPECT_EQ(n, 65539);
    EXPECT_EQ(get(fb.COUNT), 0);
    EXPECT_FALSE(run());
    EXPECT_FALSE(run());
    EXPECT_TRUE(run());  // and every third run from then on
    EXPECT_TRUE(worker.wait_requests(2));
}

TEST_F(Gear, EnFalseFreezesTheBlock) {
    start_worker();
    set(fb.PERIOD, IEC_UINT{2});
    set(fb.SUBMIT, IEC_BOOL{1});
    // PERIOD is 2: run 1 takes COUNT to 1 and starts nothing.
    run();
    ASSERT_TRUE(run());  // run 2 starts a request
    run();               // run 3 publishes it
    ASSERT_EQ(get(fb.DONE), 1);
    ASSERT_EQ(text_of(fb.REPLY), "re:tick");

    set(fb.EN, IEC_BOOL{0});
    // Copied as bytes, padding included, because the comparison after the loop is made on bytes.
    PYTHON_EVAL evaluator_before;
    std::memcpy(&evaluator_before, &evaluator(), sizeof evaluator_before);
    // Four runs are two whole periods, so a block that went on counting would start requests here
    // and move COUNT away from 1.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(run());
        EXPECT_EQ(get(fb.COUNT), 1);
        EXPECT_EQ(get(fb.ENO), 0);
        // DONE would fall in the next run with EN TRUE; frozen, it stays up together with the
        // reply.
        EXPECT_EQ(get(fb.DONE), 1);
        EXPECT_EQ(text_of(fb.REPLY), "re:tick");
    }
    EXPECT_EQ(std::memcmp(&evaluator(), &evaluator_before, sizeof evaluator_before), 0);

    set(fb.EN, IEC_BOOL{1});
    // COUNT was left at 1, so this run reaches 2, the PERIOD, and starts a request at once.
    EXPECT_TRUE(run());  // counting goes on where it stopped
    EXPECT_EQ(get(fb.COUNT), 0);
}

TEST_F(Gear, ForcedEvaluatorInputsAreNotAssigned) {
    start_worker();
    set(fb.PERIOD, IEC_UINT{1});
    set(fb.SUBMIT, IEC_BOOL{1});
    // The block still reaches its period and sets FIRE, but cannot pass it on: the evaluator keeps
    // seeing FALSE and stays idle.
    force(evaluator().SUBMIT, IEC_BOOL{0});
    EXPECT_FALSE(run());
    EXPECT_EQ(get(fb.FIRE), 1);

    force(evaluator().SCRIPT, make_string("pinned"));
    // Changing the forced value from 0 to 1 is itself the rising edge that starts the request, and
    // the forced script is sent in place of "tick".
    force(evaluator().SUBMIT, IEC_BOOL{1});
    EXPECT_TRUE(run());
    run();
    EXPECT_EQ(text_of(fb.REPLY), "re:pinned");

    // From here the block's own outputs are forced, so the evaluator's next result must stop at
    // the evaluator.
    force(fb.REPLY, make_string("kept"));
    force(fb.DONE, IEC_BOOL{0});
    set(fb.SUBMIT, IEC_BOOL{0});
    // Clears only the forced bit; the value is still 1 until the next run assigns FALSE to it.
    // That run is needed so that the one after it gives a new edge.
    plc::shared_and(evaluator().SUBMIT.flags, static_cast<uint8_t>(~FLAG_FORCED));
    run();
    set(fb.SUBMIT, IEC_BOOL{1});
    EXPECT_TRUE(run());
    run();
    // SCRIPT is still forced in the evaluator, so the second request carries "pinned" too. The
    // evaluator has its reply and DONE, while the block's own REPLY and DONE keep the forced
    // values.
    EXPECT_EQ(text_of(evaluator().REPLY), "re:pinned");
    EXPECT_EQ(get(evaluator().DONE), 1);
    EXPECT_EQ(text_of(fb.REPLY), "kept");
    EXPECT_EQ(get(fb.DONE), 0);
}

}  // namespace
