// Not part of this build yet; the page starts without it.
