#pragma once
// What the window says of a card: the descriptor's text fields, the names of its extension
// bits, and why a card of a type the library does not know cannot measure.

#include <QString>
#include <cstddef>
#include <cstdint>

// A length-prefixed text field of the card descriptor; a NUL inside the length ends it (card
// names carry one after their last character).
QString ShortString(const uint8_t* field, std::size_t size);

// The hint text for the two extension words: the text of every set bit in the table's order,
// software word first, each followed by "\n\r".
QString ExtensionHintText(uint32_t software, uint32_t hardware);

// What to say of the card in `slot` when the library does not know its type (it then shows no
// channels, and nothing can be measured); empty for a known card.
QString UnknownCardText(int32_t slot);
