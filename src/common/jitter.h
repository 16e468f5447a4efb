// Jitter of one UDP burst from the arrival records of its probe datagrams. Only differences between
// stamps of the same side are used, so the sender's and the receiver's clocks need no common origin.
// Pure functions over the caller's table; reentrant.
#pragma once

#include <span>

#include "common/protocol.h"

namespace kv {

// Sorts entries 0..endIndex of the table in place by Seq, ascending; equal sequence numbers keep their
// order. Throws std::out_of_range("EndIndex is out of range") when endIndex is negative or not below the
// table's length.
void SortJitterEntries(std::span<TJitterEntry> table, int lastIndex);

// The four jitter figures in ms of entries 0..lastIndex (sorted in place as a side effect):
//  - RFC 3550 smoothed jitter J += (|D| - J) / 16 over consecutive-sequence pairs, seeded with
//    previousJitterUs (microseconds; a non-finite seed counts as 0),
//  - mean absolute D, population standard deviation of D, and max D - min D,
// where D is a pair's arrival difference minus its send difference, in microseconds. Pairs across a gap
// or a duplicate give no D, nor does a pair with a non-finite stamp (stamps come from the peer). All
// zeros when lastIndex is below 2 or beyond the table, or when fewer than two D remain. Never throws.
TJitterData CalculateJitter(std::span<TJitterEntry> table, int lastIndex, double previousJitterUs);

}  // namespace kv
