/*
 * Detaches a node from its medium when the node is destroyed.
 */
#include "can_node.h"

namespace bench {

CanNode::~CanNode() {
  if (medium_ != nullptr) {
    medium_->detach(*this);
  }
}

}  // namespace bench
