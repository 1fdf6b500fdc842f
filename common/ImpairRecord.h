// The impairment of burrow's send path as a plain record: the burst-loss
// model with a dropped count, no timed burst and no bypass. Used from one
// thread.
#pragma once

#include "GilbertElliotModel.h"

#include <cstdint>

struct impair_t {
    uint32_t dropped;
    int enabled; // 0 or 1
    GilbertElliotModel* model;
};

// A disabled record without a model, or null when memory is exhausted.
impair_t* Impair_New();
// Dropped count 0, disabled, model deleted.
void Impair_Reset(impair_t* impair);
// Frees the record and its model; null is ignored.
void Impair_Delete(impair_t* impair);
void Impair_CreateLossModel(impair_t* impair, double a, double b, double c, double d);
void Impair_SetLossModel(impair_t* impair, double a, double b, double c, double d);
// 1 = send the packet, 0 = drop it (and count it).
int Impair_SendData(impair_t* impair);
