// What a worker says when a step throws, in its user's words.

const outOfMemory = 'out of memory (the browser would give the page no more)';

// `doing`: the words for the step, such as 'conversion failed', before the error's own message.
// The module is built without C++ exceptions, so an allocation that fails in it (std::bad_alloc)
// ends in abort(): "Aborted()"; a buffer the browser can't make is a RangeError. Both are
// memory the browser would not give.
export function failureReason(error, doing) {
  const message = String((error && error.message) || error);
  if (message.startsWith('Aborted(') || (error instanceof RangeError && /alloc/i.test(message))) {
    return outOfMemory;
  }
  return `${doing} (${message})`;
}
