#pragma once

// Private: allocation failures inside helpers that answer with a null result instead of
// throwing, carried to the end of the operation they belong to.

namespace quorvel::detail {

/// Marks on the calling thread that memory ran out in a helper that gives a null or false
/// result instead of throwing (the image helpers, the decoders, the PNG encoder).
void noteOutOfMemory();

/// Clears the calling thread's mark; true when it was set.
bool takeOutOfMemory();

/// Clears the calling thread's mark and throws std::bad_alloc when it was set. Called where a
/// step of an operation (a build's photo or cell, an open, a save, an export) ends, so that the
/// operation fails as out of memory instead of as a damaged file or an unusable photo.
void throwIfOutOfMemory();

}  // namespace quorvel::detail
