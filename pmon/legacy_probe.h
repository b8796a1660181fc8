/*
 * What the identify pass reads from the memory of an older board: the KJ 610 variant,
 * the expansion-bus modules of a Zentrix PZ and the configuration of the NQ and JNQ
 * adapters. All of them are lmbd boards and are read through that driver's handle.
 * Single-threaded.
 */
#pragma once

#include <cstdint>

/* Completes row `i` of the adapter table (its type text, state, modules and
 * configuration) for board type `bdtype`, after the classification. */
void probe_older_board(int i, uint16_t bdtype);
