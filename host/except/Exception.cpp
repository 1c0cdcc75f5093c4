// Message IDs and the error identifiers of message-ID exceptions.
#include "host/except/Exception.hpp"
#include "host/except/MessageCatalogue.hpp"

namespace foundation::core::except {

std::string MessageID::text() const { return formatMessage(*this); }

std::string IMsgIDException::get_error_id(const MessageID& id, const std::string& explicitIdentifier) {
    return explicitIdentifier.empty() ? id.id() : explicitIdentifier;
}

} // namespace foundation::core::except
