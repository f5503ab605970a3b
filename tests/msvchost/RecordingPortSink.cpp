/*
 * Appends each declared port to a fixed list in call order; once eight are held, further
 * declarations are dropped.
 */
#include "RecordingPortSink.h"

#include "Text.h"

void RecordingPortSink::Record(bool input, const char* name, uint32_t kind)
{
    if (count_ == kMaxDeclarations) return;
    Declaration& d = declarations_[count_++];
    d.input = input;
    text::Copy(d.name, sizeof d.name, name != nullptr ? name : "(null)");
    d.kind = kind;
}
