/*
 * Intrusive circular doubly linked list. Each element embeds a VelListLink at linkOffset, and the
 * list's own head link is the sentinel, so an empty list's head points at itself and no step needs
 * a null check. Removal calls the optional release callback after unlinking; velListUnlink
 * releases nothing.
 */
#include "framework/memory/velMemory.h"

void velListInit(VelList* list, size_t linkOffset, VelListRelease release, void* user) {
  list->head.next = &list->head;
  list->head.prev = &list->head;
  list->linkOffset = linkOffset;
  list->count = 0;
  list->release = release;
  list->user = user;
}

void velListClear(VelList* list) {
  // Without a callback the head is simply reset, leaving the elements' links stale; with one,
  // elements are removed from the front so each is released in list order.
  if (list->release == nullptr) {
    list->head.next = &list->head;
    list->head.prev = &list->head;
    list->count = 0;
    return;
  }
  while (list->head.next != &list->head) velListRemove(list, list->head.next);
}

void* velListGetFirst(const VelList* list) {
  if (list->head.next == &list->head) return nullptr;
  return velListElementOf(list, list->head.next);
}

void* velListGetLast(const VelList* list) {
  if (list->head.prev == &list->head) return nullptr;
  return velListElementOf(list, list->head.prev);
}

void* velListGetNext(const VelList* list, const void* element) {
  VelListLink* next = velListLinkOf(list, element)->next;
  if (next == &list->head) return nullptr;
  return velListElementOf(list, next);
}

static void unlinkLink(VelList* list, VelListLink* link) {
  link->prev->next = link->next;
  link->next->prev = link->prev;
  link->next = link->prev = nullptr;
  --list->count;
}

VelListLink* velListRemove(VelList* list, VelListLink* link) {
  // Passing the head is a no-op that returns the head, so the sentinel is never unlinked.
  if (link == &list->head) return link;
  // next is saved before unlinking clears the link, and is returned so callers can keep iterating.
  VelListLink* next = link->next;
  unlinkLink(list, link);
  if (list->release != nullptr) list->release(list->user, velListElementOf(list, link));
  return next;
}

void velListRemoveFirst(VelList* list) {
  if (list->head.next != &list->head) velListRemove(list, list->head.next);
}

void velListRemoveLast(VelList* list) {
  if (list->head.prev != &list->head) velListRemove(list, list->head.prev);
}

void velListAppend(VelList* list, void* element) {
  VelListLink* link = velListLinkOf(list, element);
  link->prev = list->head.prev;
  link->next = &list->head;
  list->head.prev->next = link;
  list->head.prev = link;
  ++list->count;
}

void velListPrepend(VelList* list, void* element) {
  VelListLink* link = velListLinkOf(list, element);
  link->next = list->head.next;
  link->prev = &list->head;
  list->head.next->prev = link;
  list->head.next = link;
  ++list->count;
}

void velListUnlink(VelList* list, void* element) { unlinkLink(list, velListLinkOf(list, element)); }
