// Calls of an owned native from this thread and from a thread the script makes itself.
function count(n) { return bump(n); }
function fromOwnThread() { return newthread(function() { return bump(5); }).call(); }
