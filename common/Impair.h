// Drops a share of the packets on a send path, by the burst-loss model or for
// a timed burst, to test repair on a clean network.
//
// SendData may be called from several threads at once while another switches
// m_bEnabled or zeroes m_nDropped.
#pragma once

#include "GilbertElliotModel.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class Impair {
public:
    Impair() = default;
    virtual ~Impair();

    Impair(const Impair&) = delete;
    Impair& operator=(const Impair&) = delete;

    // Replaces the model (percentages as for GilbertElliotModel_CreatePercent);
    // leaves m_bEnabled alone.
    void CreateLossModel(double a, double b, double c, double d);
    // New parameters for the existing model; nothing without one.
    void SetLossModel(double a, double b, double c, double d);
    // Creates the model of the percent-loss table and enables it; false (and
    // nothing changes) for a percentage of 0 or less.
    bool SetPercentLoss(int percent);
    // Drops every packet until more than lengthMs have passed.
    void StartBurst(uint16_t lengthMs);

    // True: send the packet; false: drop it (and count it). bypass sends it
    // whatever the model says.
    bool SendData(bool bypass);

    std::atomic<uint32_t> m_nDropped{0};
    std::atomic<bool> m_bEnabled{false};

private:
    std::mutex m_lock; // guards the burst fields and the model's state
    uint16_t m_nBurstStart = 0;
    uint16_t m_nBurstLength = 0;
    bool m_bBurstActive = false;
    GilbertElliotModel* m_pModel = nullptr;
};
