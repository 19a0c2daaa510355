/*
 * Builds and walks the element tree held in Document's flat arrays. DocumentBuilder::add appends
 * an element and links it after the last child of the innermost open element, or after the last
 * top-level element when none is open. open pushes an element so that later adds become its
 * children, and close pops it, so the parser must add an element, open it, add its children and
 * then close it. Document::child and its helpers read the tree back by following firstChild and
 * nextSibling indices.
 */
#include "document.h"

#include "error.h"

namespace fbx::detail {

std::string Document::where(std::uint64_t offset) const {
  // The offset is a line number for ASCII files and a byte offset for binary ones, so the word is
  // chosen to match.
  return ascii ? Text("line ", offset) : Text("byte ", offset);
}

const Element* Document::child(const Element* parent, std::string_view name) const {
  for (const Element* element = first(parent); element; element = next(*element)) {
    if (element->name() == name) return element;
  }
  return nullptr;
}

std::int32_t DocumentBuilder::add(std::string_view name, std::uint64_t offset) {
  auto index = static_cast<std::int32_t>(document_.elements.size());
  // The index is read before the push, and the size is checked below 0x7FFFFFFF, so the largest
  // index is 0x7FFFFFFE: it fits an int32 and never equals kNoElement.
  Require(document_.elements.size() < 0x7FFFFFFF, "more than 2^31 elements");
  // Neither can happen with the names the parsers keep and the files a process can map;
  // checked because an Element has room for no more.
  if (name.size() > Element::kMaxNameLength || offset > Element::kMaxOffset) {
    Require(false, "element of a ", name.size(), "-byte name at ", document_.where(offset),
            " exceeds what the reader can hold");
  }
  Element element(name, offset);
  // Marks where this element's values would start, at the current end of the values array.
  element.firstValue = static_cast<std::uint32_t>(document_.values.size());
  document_.elements.push_back(element);
  std::int32_t& last = open_.empty() ? lastTopLevel_ : open_.back().lastChild;
  if (last == kNoElement) {
    (open_.empty() ? document_.firstTopLevel
                   : document_.elements[open_.back().element].firstChild) = index;
  } else {
    document_.elements[last].nextSibling = index;
  }
  last = index;
  return index;
}

void DocumentBuilder::open(std::int32_t element) {
  // The depth is checked before the push, so at most kMaxElementDepth (64) elements are ever open
  // at once.
  Require(open_.size() < kMaxElementDepth, "elements nest deeper than ", kMaxElementDepth,
          " levels at ", document_.where(document_.elements[element].offset()));
  open_.push_back({element, kNoElement});
}

// Must pair with an earlier open. The popped lastChild is dropped, and later adds link under the
// next open element, or at top level.
void DocumentBuilder::close() { open_.pop_back(); }

}  // namespace fbx::detail
