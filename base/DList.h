// kosm::DList<T>: a circular doubly linked list whose nodes and elements are all shared through
// rcptr handles. A sentinel head node, made on first use, closes the ring: the head's next is the
// first element and its prev the last. An iterator is a handle to a node (the head stands for the
// end); holding it keeps the node alive after its element was erased, and Next on it still reaches
// the node that followed it. Clear breaks the ring so that the nodes are freed.
#pragma once

#include <cstdint>

#include "base/DObject.h"
#include "base/rcptr.h"

namespace kosm {

template <class T>
struct DNode {
    rcptr<DNode> next;
    rcptr<DNode> prev;
    rcptr<T> data;  // empty in the head node

    ~DNode() {
        prev.Reset();
        next.Reset();
    }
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
        if (it == head)
            return head;
        Iterator node = it;
        // A node erased before is out of the ring: unlinking it again would cut its former
        // neighbours' new links and count it twice (Clear would then never end).
        if (!(node->prev->next == node))
            return node->next;
        Iterator before = node->prev;
        Iterator after = node->next;
        before->next = after;
        after->prev = before;
        --count;
        node->data.Reset();
        return after;
    }

    void _EraseAll() {
        while (count != 0)
            Erase(Begin());
    }

    void Clear() {
        if (!head)
            return;
        _EraseAll();
        head->next.Reset();
        head->prev.Reset();
        head.Reset();
    }

    uint32_t GetCount() const { return count; }

    void _InitHead() {
        if (head)
            return;
        head.New();
        head->next = head;
        head->prev = head;
    }

private:
    rcptr<Node> head;
    uint32_t count = 0;
};

}  // namespace kosm
