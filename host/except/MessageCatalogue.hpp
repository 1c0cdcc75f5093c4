// The host's message catalogue: the text of every message ID, with numbered
// holes {0}, {1}, ... for the arguments.
#pragma once

#include <string>
#include <string_view>

namespace foundation::core::except {

class MessageID;

// Adds or replaces the text of component:key. Thread-safe.
void registerMessageText(std::string_view component, std::string_view key, std::string_view text);

// The text of component:key, or empty when the catalogue has none.
std::string lookupMessageText(std::string_view component, std::string_view key);

// Fills the holes of a catalogue text with the message's arguments. A message
// the catalogue does not know reads "component:key" followed by its arguments.
std::string formatMessage(const MessageID& id);

} // namespace foundation::core::except
