// The one table that turns a percent-loss setting into the four parameters
// of a Gilbert-Elliott model, shared by Emitter and burrow.
#pragma once

struct LossModelParams {
    double a; // chance per packet (%) of moving from state 1 to state 0
    double b; // chance per packet (%) of moving from state 0 to state 1
    double c; // share of packets lost (%) in state 0, the burst state
    double d; // share of packets lost (%) in state 1, the background state
};

// False for a percentage of 0 or less: no model is wanted. Within a band the
// exact percentage makes no difference (7 behaves as 5).
bool LossModelForPercent(int percent, LossModelParams* params);
