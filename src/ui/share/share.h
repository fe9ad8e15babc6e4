#pragma once
// Shared rooms: turns, the room's news and what a person sees of the others.
// The feature's public face: what it registers with the core at start. Another feature includes of this one only
// this header.

namespace qel::ui {

struct tables;

// Registers share.who and share.hand.
void registerShare(tables& t);

}  // namespace qel::ui
