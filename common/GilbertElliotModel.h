// Two-state burst-loss model (Gilbert-Elliott), shared by Emitter and burrow.
//
// State 0 is the burst state, state 1 the background state. Probabilities are
// turned into integer thresholds against rand() when the model is set, so a
// step does no floating-point work. Draws come from the process-wide rand(),
// reseeded by every GilbertElliotModel_Set.
#pragma once

#include <cstdint>

struct GilbertElliotModel {
    uint32_t tag;         // kGilbertElliotTag while valid
    int32_t leaveState1;  // p1: draw below it moves state 1 to 0
    int32_t enterState1;  // p2: draw below it moves state 0 to 1
    int32_t keepInState0; // p3: draw below it lets the packet through in state 0
    int32_t keepInState1; // p4: draw below it lets the packet through in state 1
    int32_t state;        // 0 or 1
};

const uint32_t kGilbertElliotTag = 0x19283746;

// A model in state 0, or null when memory is exhausted.
GilbertElliotModel* GilbertElliotModel_Create(double p1, double p2, double p3, double p4);
// New thresholds (the state stays) and a reseeded generator; ignores null and
// invalid records.
void GilbertElliotModel_Set(GilbertElliotModel* model, double p1, double p2, double p3, double p4);
// One step: 1 = drop this packet, 0 = send it (also for null or invalid).
int GilbertElliotModel_Lost(GilbertElliotModel* model);
// Invalidates and frees a valid record; ignores anything else.
void GilbertElliotModel_Delete(GilbertElliotModel* model);

// The same from percentages: a = chance (%) of moving from state 1 to 0,
// b = from 0 to 1, c = loss (%) in state 0, d = loss (%) in state 1.
GilbertElliotModel* GilbertElliotModel_CreatePercent(double a, double b, double c, double d);
void GilbertElliotModel_SetPercent(GilbertElliotModel* model, double a, double b, double c,
                                   double d);
