// Doubly linked lists with two sentinel nodes (key -1); nodes usually live inside the listed records.
#pragma once

#include <cstdint>

struct ChainNode {
    int32_t key;
    void* data; // not owned
    ChainNode* previous;
    ChainNode* next;
};

int InitLinkedList(ChainNode* head, ChainNode* tail);
int InsertListNodeAfter(ChainNode* position, ChainNode* node, int32_t key, void* data);
int RemoveListNode(ChainNode* node);
