/*
 * Single-threaded counterpart of Impair: a plain record holding the model, an enabled flag and a
 * dropped count, managed only through these functions.
 */
#include "ImpairRecord.h"

#include <new>

impair_t* Impair_New() {
    impair_t* impair = new (std::nothrow) impair_t();
    // Reset on a fresh record passes a null model to GilbertElliotModel_Delete, which ignores it.
    if (impair)
        Impair_Reset(impair);
    return impair;
}

void Impair_Reset(impair_t* impair) {
    GilbertElliotModel_Delete(impair->model);
    impair->model = nullptr;
    impair->dropped = 0;
    impair->enabled = 0;
}

void Impair_Delete(impair_t* impair) {
    if (!impair)
        return;
    GilbertElliotModel_Delete(impair->model);
    delete impair;
}

// Unlike Impair_Reset, this leaves enabled and dropped as they were.
void Impair_CreateLossModel(impair_t* impair, double a, double b, double c, double d) {
    GilbertElliotModel_Delete(impair->model);
    impair->model = GilbertElliotModel_CreatePercent(a, b, c, d);
}

void Impair_SetLossModel(impair_t* impair, double a, double b, double c, double d) {
    GilbertElliotModel_SetPercent(impair->model, a, b, c, d);
}

int Impair_SendData(impair_t* impair) {
    if (!impair->enabled || !GilbertElliotModel_Lost(impair->model))
        return 1;
    ++impair->dropped;
    return 0;
}
