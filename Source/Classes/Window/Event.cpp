/*
 * Builds an Event from its parts, moving the two object pointers into place and copying the text.
 */
#include "Window/Event.h"

namespace Veltrane
{
    Event::Event(EventId id, std::shared_ptr<Object> source, int data, const iVec2& position, const iVec2& size,
                 std::shared_ptr<Object> extra, const WString& text)
        : id(id), source(std::move(source)), data(data), position(position), size(size), extra(std::move(extra)),
          text(text)
    {
    }
}
