// Counts this layer's objects alive in the image it is linked into, whoever
// holds them. An image whose objects can outlive the calls that handed them
// out (a peer keeps a sample or a pin) listens for the first and the last of
// them, to stay mapped while any can still be called.
#pragma once

class LiveObjects {
public:
    using Listener = void (*)() noexcept;

    // Told when the count leaves 0 and when it comes back to 0, on the thread
    // that made or ended the object; the last is told from inside the ending
    // object's destructor. Set once, before any object is made.
    static void Listen(Listener first, Listener last) noexcept;

    static void Made() noexcept;
    static void Ended() noexcept;
};
