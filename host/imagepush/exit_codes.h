// Exit codes of imagepush: each tells how far the update got.
#ifndef IMAGEPUSH_EXIT_CODES_H
#define IMAGEPUSH_EXIT_CODES_H

namespace imagepush {

enum ExitCode {
  kExitUpdated = 0,          // every packet acknowledged, the node reset
  kExitUsage = 1,            // bad command line
  kExitImageUnreadable = 2,  // the image file cannot be read
  kExitImageInvalid = 3,     // empty, too large, not whole words, past the end of flash
  kExitPort = 4,             // the port does not open or cannot be used
  kExitNoAnswer = 5,         // no answer byte or status reply within its time-out
  kExitNotAcknowledged = 6,  // NAK on every try, or an answer byte that is neither
  kExitBadStatusReply = 7,   // the status reply failed its check on every try
  kExitStatus = 8,           // the adapter reported a status other than success
};

}  // namespace imagepush

#endif  // IMAGEPUSH_EXIT_CODES_H
