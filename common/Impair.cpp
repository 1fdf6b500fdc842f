/*
 * Decides for each packet on a send path shared by several threads whether it goes out. While a
 * timed burst runs, every packet is dropped; otherwise the Gilbert-Elliott model decides, but only
 * while m_bEnabled is set. m_lock serialises replacing the model, changing its parameters,
 * starting a burst and each decision, because every step moves the model's state. The atomics
 * m_nDropped and m_bEnabled are read and written outside the lock.
 */
#include "Impair.h"

#include "Counter.h"
#include "PercentLoss.h"

Impair::~Impair() {
    GilbertElliotModel_Delete(m_pModel);
}

void Impair::CreateLossModel(double a, double b, double c, double d) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Deleting and recreating under the lock keeps SendData from stepping a freed model; if
    // creation fails, the model stays null and Lost then sends every packet.
    GilbertElliotModel_Delete(m_pModel);
    m_pModel = GilbertElliotModel_CreatePercent(a, b, c, d);
}

void Impair::SetLossModel(double a, double b, double c, double d) {
    std::lock_guard<std::mutex> guard(m_lock);
    GilbertElliotModel_SetPercent(m_pModel, a, b, c, d);
}

bool Impair::SetPercentLoss(int percent) {
    LossModelParams params;
    if (!LossModelForPercent(percent, &params))
        return false;
    CreateLossModel(params.a, params.b, params.c, params.d);
    m_bEnabled = true;
    return true;
}

void Impair::StartBurst(uint16_t lengthMs) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nBurstStart = GetCounter16();
    m_nBurstLength = lengthMs;
    m_bBurstActive = true;
}

bool Impair::SendData(bool bypass) {
    if (bypass)
        return true;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bBurstActive) {
        // A burst ends only on the first packet seen after lengthMs. For example, with lengthMs
        // 100 started at counter 5000, a packet at 5100 is still dropped, and a packet at 5101
        // ends the burst.
        if (Elapsed16(GetCounter16(), m_nBurstStart) > m_nBurstLength)
            m_bBurstActive = false; // this last packet of the burst is still dropped
    } else if (!m_bEnabled || !GilbertElliotModel_Lost(m_pModel)) {
        return true;
    }
    m_nDropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}
