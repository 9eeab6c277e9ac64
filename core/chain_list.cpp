/*
 * Maintains intrusive doubly linked lists bounded by a head and a tail sentinel that
 * InitLinkedList links to each other. Insertion after any node, a sentinel included, stores the
 * key and data.
 */
#include "core/chain_list.h"

int InitLinkedList(ChainNode* head, ChainNode* tail) {
    head->key = tail->key = -1;
    head->data = tail->data = nullptr;
    head->previous = nullptr;
    head->next = tail;
    tail->previous = head;
    tail->next = nullptr;
    return 0;
}

int InsertListNodeAfter(ChainNode* position, ChainNode* node, int32_t key, void* data) {
    node->key = key;
    node->data = data;
    node->previous = position;
    node->next = position->next;
    if (position->next) position->next->previous = node;
    position->next = node;
    return 0;
}

// Only the neighbours are relinked. The removed node keeps its own pointers and nothing is freed.
int RemoveListNode(ChainNode* node) {
    if (node->previous) node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
    return 0;
}
