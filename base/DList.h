// kosm::DList<T>: a circular doubly linked list whose nodes and elements are all shared through
// rcptr handles. A sentinel head node, made on first use, closes the ring: the head's next is the
// first element and its prev the last. An iterator is a handle to a node (the head stands for the
// end); holding it keeps the node alive after its element was erased, and Next on it still reaches
// the node that followed it. Clear breaks the ring so that the nodes are freed.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "base/DObject.h"
#include "base/rcptr.h"

namespace kosm {

template <class T>
struct DNode {
  rcptr<DNode> next;
  rcptr<DNode> prev;
  rcptr<T> data;  // empty in the head node

  // A chain of erased nodes may be kept alive only by its own links (an iterator held across a
  // Clear keeps every node erased after it). Such nodes are released one after another here,
  // never by one nested release per node, so a long chain cannot exhaust the stack.
  ~DNode() {
    if (!IsLastHandle(prev) && !IsLastHandle(next)) {
      prev.Reset();
      next.Reset();
      return;
    }
    std::vector<rcptr<DNode>> pending;
    auto collect = [&pending](rcptr<DNode>& link) {
      if (IsLastHandle(link)) {
        try {
          pending.push_back(std::move(link));
          return;
        } catch (const std::bad_alloc&) {
          // No room to defer it: release it in place.
        }
      }
      link.Reset();
    };
    collect(prev);
    collect(next);
    while (!pending.empty()) {
      rcptr<DNode> node = std::move(pending.back());
      pending.pop_back();
      collect(node->prev);
      collect(node->next);
    }  // `node` goes here with both links empty
  }

 private:
  static bool IsLastHandle(const rcptr<DNode>& link) { return link && link.UseCount() == 1; }
};

template <class T>
class DList : public DObject {
 public:
  using Node = DNode<T>;
  using Iterator = rcptr<Node>;

  DList() = default;
  DList(const DList&) = delete;
  DList& operator=(const DList&) = delete;
  ~DList() override {
    Clear();
    head.Reset();
  }

  Iterator Begin() {
    _InitHead();
    return head->next;
  }
  Iterator End() {
    _InitHead();
    return head;
  }
  Iterator Next(const Iterator& it) { return it->next; }
  rcptr<T> GetData(const Iterator& it) { return it->data; }
  rcptr<T> GetFirst() { return GetData(Begin()); }

  // Inserts the element before the node `at`; before End it appends. Returns the new node.
  Iterator Insert(const Iterator& at, const rcptr<T>& element) {
    _InitHead();
    Iterator p = at;  // the caller's handle may be one of the links about to change
    Iterator node;
    node.New();
    node->next = p;
    node->prev = p->prev;
    node->data = element;
    Iterator before = p->prev;
    before->next = node;
    p->prev = node;
    ++count;
    return node;
  }

  Iterator AddTail(const rcptr<T>& element) { return Insert(End(), element); }

  // Unlinks the node and releases its element; returns the following node. Erasing End, or a node
  // already erased, changes nothing.
  Iterator Erase(const Iterator& it) {
    _InitHead();
    if (it == head) return head;
    Iterator node = it;
    // A node erased before is out of the ring: unlinking it again would cut its former
    // neighbours' new links and count it twice (Clear would then never end).
    if (!(node->prev->next == node)) return node->next;
    Iterator before = node->prev;
    Iterator after = node->next;
    before->next = after;
    after->prev = before;
    --count;
    node->data.Reset();
    return after;
  }

  void _EraseAll() {
    while (count != 0) Erase(Begin());
  }

  void Clear() {
    if (!head) return;
    _EraseAll();
    head->next.Reset();
    head->prev.Reset();
    head.Reset();
  }

  uint32_t GetCount() const { return count; }

  void _InitHead() {
    if (head) return;
    head.New();
    head->next = head;
    head->prev = head;
  }

 private:
  rcptr<Node> head;
  uint32_t count = 0;
};

}  // namespace kosm
