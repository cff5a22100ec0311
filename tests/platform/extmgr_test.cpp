/*
 * Registers handlers for events with EMRegister, raises the events with ZVPEMRaise and checks
 * which handlers ran, in what order and with what record. A handler gets nothing but the record,
 * so Recorder and the numbered handlers report through g_seen and g_order, which SetUp points at
 * the fixture's members before a test registers anything. Register remembers the handles it gets;
 * TearDown deregisters them and resets the failure hooks, so neither registrations nor forced
 * failures reach the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "zvp/extmgr.h"
#include "zvp/status.h"
#include "zvp/testhooks.h"

namespace {

// What the handlers of one test saw and return.
struct Seen {
    std::vector<std::vector<uint64_t>> args;
    std::vector<WORD> types;
    std::vector<STATUS> statuses;
    STATUS result = ERR_EM_CONTINUE;
};
Seen *g_seen = nullptr;
std::vector<int> *g_order = nullptr;

STATUS Recorder(EMRECORD *rec) {
    std::vector<uint64_t> a;
    // VARARG_GET moves the copy forward, while the loop bound comes from the record's own Ap,
    // which stays as it was.
    VARARG ap = rec->Ap;
    for (WORD i = 0; i < rec->Ap.Count; ++i) a.push_back(VARARG_GET(ap, uint64_t));
    EXPECT_EQ(VARARG_GET(ap, uint64_t), 0u);  // past the last argument
    g_seen->args.push_back(a);
    g_seen->types.push_back(rec->NotificationType);
    g_seen->statuses.push_back(rec->Status);
    return g_seen->result;
}
STATUS First(EMRECORD *) {
    g_order->push_back(1);
    return ERR_EM_CONTINUE;
}
STATUS SecondStops(EMRECORD *) {
    g_order->push_back(2);
    // Differs from ERR_EM_CONTINUE, so it ends a before chain, and the tests can recognise it as
    // the result of ZVPEMRaise.
    return 42;
}
STATUS Third(EMRECORD *) {
    g_order->push_back(3);
    return ERR_EM_CONTINUE;
}

class ExtensionManager : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen_;
        g_order = &order_;
        ASSERT_EQ(EMCreateRecursionID(&recursion_), NOERROR);
    }
    void TearDown() override {
        // A handle that the test has already deregistered is still in the list; the
        // ERR_INVALID_HANDLE it gives here is ignored.
        for (HANDLE h : regs_) EMDeregister(h);
        ZVPTestFailEMRegister(FALSE);
        ZVPTestFailEMRegisterCall(0);
    }
    HANDLE Register(WORD event, DWORD flags, EMHANDLER handler) {
        HANDLE h = 0;
        EXPECT_EQ(EMRegister(event, flags, handler, recursion_, &h), NOERROR);
        regs_.push_back(h);
        return h;
    }
    Seen seen_;
    std::vector<int> order_;
    WORD recursion_ = 0;
    std::vector<HANDLE> regs_;
};

TEST_F(ExtensionManager, HandlersSeeTheEventArgumentsInOrder) {
    Register(EM_MAILSENDNOTE, EM_REG_BEFORE, Recorder);
    BOOL processed = FALSE;
    // The pointer travels as a 64-bit integer among the other arguments, so Recorder compares its
    // value and does not write through it.
    const uint64_t args[] = {77, 0, 0x0400, reinterpret_cast<uintptr_t>(&processed)};
    EXPECT_EQ(ZVPEMRaise(EM_MAILSENDNOTE, EM_BEFORE, 0, args, 4), ERR_EM_CONTINUE);
    ASSERT_EQ(seen_.args.size(), 1u);
    EXPECT_EQ(seen_.args[0], std::vector<uint64_t>(args, args + 4));
    EXPECT_EQ(seen_.types[0], EM_BEFORE);

    // The wrong timing, another event: not called.
    EXPECT_EQ(ZVPEMRaise(EM_MAILSENDNOTE, EM_AFTER, 0, args, 4), ERR_EM_CONTINUE);
    EXPECT_EQ(ZVPEMRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, 0, args, 2), ERR_EM_CONTINUE);
    EXPECT_EQ(seen_.args.size(), 1u);
}

TEST_F(ExtensionManager, BeforeChainStopsAtTheFirstResultThatIsNotContinue) {
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, First);
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, SecondStops);
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Third);
    const uint64_t args[] = {1, 0};
    // The handlers run in the order of registration: First continues, SecondStops returns 42,
    // which becomes the result, and Third is not reached.
    EXPECT_EQ(ZVPEMRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, 0, args, 2), 42);
    EXPECT_EQ(order_, (std::vector<int>{1, 2}));
}

TEST_F(ExtensionManager, AfterEventsCallEveryHandlerWithTheOperationStatus) {
    // Registered first and returning 42, this handler would end a before chain. Here Recorder must
    // still run, and its later ERR_EM_CONTINUE must not replace the 42.
    Register(EM_NSFNOTEOPEN, EM_REG_AFTER, SecondStops);
    Register(EM_NSFNOTEOPEN, EM_REG_BEFORE | EM_REG_AFTER, Recorder);
    const uint64_t args[] = {1, 0x100, 0, 0};
    EXPECT_EQ(ZVPEMRaise(EM_NSFNOTEOPEN, EM_AFTER, ERR_NOT_FOUND, args, 4), 42);
    ASSERT_EQ(seen_.statuses.size(), 1u);
    EXPECT_EQ(seen_.statuses[0], ERR_NOT_FOUND);
    EXPECT_EQ(seen_.types[0], EM_AFTER);
}

TEST_F(ExtensionManager, DeregisteredHandlersAreNotCalled) {
    HANDLE h = Register(EM_NSFNOTEOPEN, EM_REG_AFTER, Recorder);
    EXPECT_EQ(ZVPEMRegistrations(EM_NSFNOTEOPEN), 1u);
    EXPECT_EQ(EMDeregister(h), NOERROR);
    EXPECT_EQ(EMDeregister(h), ERR_INVALID_HANDLE);
    EXPECT_EQ(ZVPEMRegistrations(EM_NSFNOTEOPEN), 0u);
    EXPECT_EQ(ZVPEMRaise(EM_NSFNOTEOPEN, EM_AFTER, 0, nullptr, 0), ERR_EM_CONTINUE);
    EXPECT_TRUE(seen_.args.empty());
}

TEST_F(ExtensionManager, RegistrationFailures) {
    HANDLE h = 0;
    WORD other = 0;
    EXPECT_EQ(EMRegister(999, EM_REG_BEFORE, Recorder, recursion_, &h), ERR_EM_REGISTER);      // unknown event
    EXPECT_EQ(EMRegister(EM_MAILSENDNOTE, 4, Recorder, recursion_, &h), ERR_EM_REGISTER);      // no timing
    EXPECT_EQ(EMRegister(EM_MAILSENDNOTE, EM_REG_BEFORE, nullptr, recursion_, &h), ERR_EM_REGISTER);
    EXPECT_EQ(EMRegister(EM_MAILSENDNOTE, EM_REG_BEFORE, Recorder, 0xFFFF, &h), ERR_EM_REGISTER);
    // None of the refused calls has written to the handle.
    EXPECT_EQ(h, 0u);
    // Events named only can still be registered for.
    Register(EM_JOURNALNOTE, EM_REG_BEFORE, Recorder);

    // The hook covers EMCreateRecursionID as well as EMRegister.
    ZVPTestFailEMRegister(TRUE);
    EXPECT_EQ(EMCreateRecursionID(&other), ERR_EM_REGISTER);
    EXPECT_EQ(EMCreateRecursionID(&other), NOERROR);  // one call only
    EXPECT_NE(other, recursion_);

    // The count starts here: the first registration succeeds, the second fails and the third
    // succeeds again.
    ZVPTestFailEMRegisterCall(2);
    Register(EM_NSFNOTEOPEN, EM_REG_AFTER, Recorder);
    EXPECT_EQ(EMRegister(EM_NSFNOTEOPEN, EM_REG_AFTER, Recorder, recursion_, &h), ERR_EM_REGISTER);
    Register(EM_NSFNOTEOPEN, EM_REG_AFTER, Recorder);
}

// A handler that raises the event again: the inner raise calls nothing.
std::atomic<int> g_calls{0};
// The 7 or 8 carries the inner raise's result out through the outer one: 7 means that the inner
// raise returned ERR_EM_CONTINUE.
STATUS Reentrant(EMRECORD *) {
    ++g_calls;
    return ZVPEMRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, 0, nullptr, 0) == ERR_EM_CONTINUE ? 7 : 8;
}

TEST_F(ExtensionManager, EventsRaisedInsideAHandlerAreNotRaised) {
    g_calls = 0;
    Register(EM_NSFNOTEUPDATEMAILBOX, EM_REG_BEFORE, Reentrant);
    EXPECT_EQ(ZVPEMRaise(EM_NSFNOTEUPDATEMAILBOX, EM_BEFORE, 0, nullptr, 0), 7);
    EXPECT_EQ(g_calls.load(), 1);
}

std::atomic<int> g_active{0}, g_peak{0};
STATUS Slow(EMRECORD *) {
    int now = ++g_active;
    // When the exchange fails, p is reloaded with the current peak, so the loop ends once this
    // thread has stored its count or another has stored one at least as high.
    for (int p = g_peak.load(); now > p && !g_peak.compare_exchange_weak(p, now);) {
    }
    // The pause holds the handler open long enough for the other threads to enter it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --g_active;
    return ERR_EM_CONTINUE;
}

TEST_F(ExtensionManager, HandlersRunOnSeveralThreadsAtOnce) {
    g_peak = 0;
    Register(EM_MAILSENDNOTE, EM_REG_BEFORE, Slow);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([] { EXPECT_EQ(ZVPEMRaise(EM_MAILSENDNOTE, EM_BEFORE, 0, nullptr, 0), ERR_EM_CONTINUE); });
    for (auto &t : threads) t.join();
    // If raises took turns, the peak would stay at 1. It also shows that the bar on nested raises
    // must not hold back other threads. The test asks for 2 and not 4 because a full overlap
    // depends on the scheduler.
    EXPECT_GE(g_peak.load(), 2);
}

}  // namespace
