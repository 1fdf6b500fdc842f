/*
 * Tests packet-loss simulation at three levels. A percent picks four parameters from a band table.
 * A Gilbert-Elliot model created from those parameters decides loss per packet, with a tag field
 * used to reject records that are not live. The Impair class wraps a model with an enable flag, a
 * drop counter and a timed burst. A C record API, impair_t, mirrors the class.
 */
#include "Impair.h"
#include "GilbertElliotModel.h"
#include "ImpairRecord.h"
#include "PercentLoss.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Zero and negative percents are refused. Positive ones map to fixed parameter sets: 10 and 19
// share one set, and 100 uses a smaller b and c than the rest.
TEST(PercentLossTest, BandsFromTheTop) {
    struct Case {
        int percent;
        bool wanted;
        LossModelParams params;
    } cases[] = {
        {-5, false, {}},
        {0, false, {}},
        {1, true, {0.6, 60.0, 90.0, 0.2}},
        {2, true, {0.6, 45.0, 90.0, 1.0}},
        {7, true, {0.6, 12.0, 90.0, 1.0}},
        {10, true, {0.6, 5.0, 90.0, 1.0}},
        {19, true, {0.6, 5.0, 90.0, 1.0}},
        {29, true, {0.6, 2.2, 90.0, 1.0}},
        {100, true, {0.6, 1.3, 80.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        // Presetting every field to -1 makes any field the call leaves unset show up as a
        // mismatch.
        LossModelParams params = {-1, -1, -1, -1};
        ASSERT_EQ(LossModelForPercent(c.percent, &params), c.wanted);
        if (!c.wanted)
            continue;
        EXPECT_DOUBLE_EQ(params.a, c.params.a);
        EXPECT_DOUBLE_EQ(params.b, c.params.b);
        EXPECT_DOUBLE_EQ(params.c, c.params.c);
        EXPECT_DOUBLE_EQ(params.d, c.params.d);
    }
}

// Over 10^6 packets each band lands within 10 % (relative) of its long-run
// loss, and losses fall in the burst state 0 in the share a*c / (a*c + b*d).
TEST(GilbertElliotModelTest, LongRunLossMatchesTheTable) {
    struct Case {
        int percent;
        double longRun;
    } cases[] = {{1, 1.1}, {2, 2.2}, {5, 5.2}, {10, 10.5}, {20, 20.1}, {30, 25.9}};
    const int kPackets = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.percent);
        LossModelParams p;
        ASSERT_TRUE(LossModelForPercent(c.percent, &p));
        GilbertElliotModel* model = GilbertElliotModel_CreatePercent(p.a, p.b, p.c, p.d);
        int lost = 0, lostInBurst = 0;
        for (int i = 0; i < kPackets; ++i) {
            // The state is read before the call, so a loss is counted as a burst loss when the
            // model was in state 0 as the packet was drawn.
            int state = model->state;
            if (GilbertElliotModel_Lost(model)) {
                ++lost;
                lostInBurst += state == 0;
            }
        }
        GilbertElliotModel_Delete(model);
        double percent = 100.0 * lost / kPackets;
        EXPECT_NEAR(percent, c.longRun, c.longRun * 0.1);
        double burstShare = p.a * p.c / (p.a * p.c + p.b * p.d);
        // For every band, most losses must happen in state 0.
        EXPECT_GT(burstShare, 0.5);
        EXPECT_NEAR(double(lostInBurst) / lost, burstShare, 0.05);
    }
}

// The parameters are percents. With c and d at 0 the model loses at most one packet, and with both
// at 100 it loses every packet.
TEST(GilbertElliotModelTest, ExtremeProbabilities) {
    GilbertElliotModel* never = GilbertElliotModel_CreatePercent(50, 50, 0, 0);
    GilbertElliotModel* always = GilbertElliotModel_CreatePercent(50, 50, 100, 100);
    int neverLost = 0, alwaysLost = 0;
    for (int i = 0; i < 100000; ++i) {
        neverLost += GilbertElliotModel_Lost(never);
        alwaysLost += GilbertElliotModel_Lost(always);
    }
    EXPECT_LE(neverLost, 1);
    EXPECT_EQ(alwaysLost, 100000);
    GilbertElliotModel_Delete(never);
    GilbertElliotModel_Delete(always);
}

TEST(GilbertElliotModelTest, NullAndInvalidRecordsAreIgnored) {
    EXPECT_EQ(GilbertElliotModel_Lost(nullptr), 0);
    GilbertElliotModel_Set(nullptr, 1, 1, 0, 0);
    GilbertElliotModel_Delete(nullptr);
    // Inverting the tag makes this record invalid, so every call must leave it untouched.
    GilbertElliotModel stale = {~kGilbertElliotTag, 0, 0, 0, 0, 0};
    EXPECT_EQ(GilbertElliotModel_Lost(&stale), 0);
    GilbertElliotModel_Set(&stale, 1, 1, 0, 0);
    EXPECT_EQ(stale.keepInState0, 0);
    GilbertElliotModel_Delete(&stale); // must not free a stack record
    // An unchanged tag shows that Delete neither freed nor overwrote the stack record.
    EXPECT_EQ(stale.tag, ~kGilbertElliotTag);
}

// Enabling without a model sends everything. A model losing every packet then drops, and the drop
// counter rises only on a real drop: the bypass send is not counted, nor are sends while disabled.
TEST(ImpairTest, DropsOnlyWhenEnabledWithAModel) {
    Impair impair;
    impair.m_bEnabled = true;
    EXPECT_TRUE(impair.SendData(false)) << "enabled without a model drops nothing";
    EXPECT_EQ(impair.m_nDropped, 0u);

    EXPECT_FALSE(impair.SetPercentLoss(0));
    impair.CreateLossModel(50, 50, 100, 100);
    EXPECT_FALSE(impair.SendData(false));
    EXPECT_TRUE(impair.SendData(true)) << "bypass sends whatever the model says";
    EXPECT_EQ(impair.m_nDropped, 1u);
    impair.m_bEnabled = false;
    EXPECT_TRUE(impair.SendData(false));
    EXPECT_EQ(impair.m_nDropped, 1u);

    // Replacing the parameters with zero loss makes enabled sends pass again.
    impair.SetLossModel(50, 50, 0, 0);
    impair.m_bEnabled = true;
    EXPECT_TRUE(impair.SendData(false));
}

// SetPercentLoss also sets the enable flag. The 10 % band runs near 10.5 % long-run, as the table
// test shows, and every false return must be counted as a drop.
TEST(ImpairTest, PercentLossCreatesAndEnablesTheModel) {
    Impair impair;
    ASSERT_TRUE(impair.SetPercentLoss(10));
    EXPECT_TRUE(impair.m_bEnabled);
    int dropped = 0;
    for (int i = 0; i < 200000; ++i)
        dropped += !impair.SendData(false);
    EXPECT_EQ(impair.m_nDropped, static_cast<uint32_t>(dropped));
    EXPECT_NEAR(100.0 * dropped / 200000, 10.5, 2.0);
}

// After StartBurst(100), every send fails for at least 100 ms. The loop polls every 5 ms, and the
// 10-second bound stops the test if the burst never ends.
TEST(ImpairTest, TimedBurstDropsEverythingUntilItsEnd) {
    Impair impair;
    impair.StartBurst(100);
    auto start = std::chrono::steady_clock::now();
    int dropped = 0;
    while (!impair.SendData(false)) {
        ++dropped;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(impair.m_nDropped, static_cast<uint32_t>(dropped));
}

// Regression guard: the model's state was stepped by two senders at once.
TEST(ImpairTest, SendersAndASwitcherRunConcurrently) {
    Impair impair;
    impair.SetPercentLoss(20);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> dropped{0};
    auto send = [&] {
        for (int i = 0; i < 100000; ++i)
            dropped += !impair.SendData(false);
    };
    std::thread switcher([&] {
        while (!stop)
            impair.m_bEnabled = !impair.m_bEnabled;
    });
    std::thread first(send), second(send);
    first.join();
    second.join();
    stop = true;
    switcher.join();
    EXPECT_EQ(impair.m_nDropped, dropped.load());
}

// The C record starts disabled with no model. Impair_Reset clears the model, the drop count and
// the enable flag, and Impair_Delete accepts null.
TEST(ImpairRecordTest, DropsAndCountsLikeTheClass) {
    impair_t* impair = Impair_New();
    ASSERT_NE(impair, nullptr);
    EXPECT_EQ(Impair_SendData(impair), 1) << "disabled";
    impair->enabled = 1;
    EXPECT_EQ(Impair_SendData(impair), 1) << "enabled without a model";
    Impair_CreateLossModel(impair, 50, 50, 100, 100);
    EXPECT_EQ(Impair_SendData(impair), 0);
    EXPECT_EQ(impair->dropped, 1u);
    Impair_SetLossModel(impair, 50, 50, 0, 0);
    EXPECT_EQ(Impair_SendData(impair), 1);
    Impair_Reset(impair);
    EXPECT_EQ(impair->model, nullptr);
    EXPECT_EQ(impair->dropped, 0u);
    EXPECT_EQ(impair->enabled, 0);
    Impair_Delete(impair);
    Impair_Delete(nullptr);
}

} // namespace
