// Exit codes of imagepush: each tells how far the update got.
#ifndef IMAGEPUSH_EXIT_CODES_H
#define IMAGEPUSH_EXIT_CODES_H

namespace imagepush {

enum ExitCode {
  kExitUpdated = 0,          // every packet acknowledged, the reset seen to go, the updater silent
  kExitUsage = 1,            // bad command line
  kExitImageUnreadable = 2,  // the image file cannot be read
  kExitImageInvalid = 3,     // no image the node can take and start
  kExitPort = 4,             // the port does not open or cannot be used
  kExitNoAnswer = 5,         // no answer byte or status reply within its time-out
  kExitNotAcknowledged = 6,  // NAK on every try, or an answer byte that is neither
  kExitBadStatusReply = 7,   // the status reply failed its check on every try
  kExitStatus = 8,           // a status other than success, or several updaters answered
  kExitNotStarted = 9,       // after the reset the node's updater still answers
  kExitNoBootLoader = 10,    // no boot loader answered a ping within the wait
  kExitInBootLoader = 11,    // before a select, a node already in its boot loader answered
};

}  // namespace imagepush

#endif  // IMAGEPUSH_EXIT_CODES_H
