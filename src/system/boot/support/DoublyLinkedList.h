// Intrusive doubly linked list: elements carry their own link, the list owns
// nothing. An element can be a member of one list per link it carries.
#ifndef SUPPORT_DOUBLY_LINKED_LIST_H
#define SUPPORT_DOUBLY_LINKED_LIST_H

#include <stdint.h>

// Embedded in each element. Null marks the end of the list on either side, and also an element
// that Remove() has taken out.
template <typename Element>
struct DoublyLinkedListLink {
    Element* next = nullptr;
    Element* previous = nullptr;
};

// Finds the link of an element through its member `fLink` by default.
template <typename Element>
struct DoublyLinkedListMemberGetLink {
    DoublyLinkedListLink<Element>* operator()(Element* element) const { return &element->fLink; }
};

// `GetLink` maps an element to the link this list uses; lists over different links of one element
// need different functors. Elements must outlive their membership, since the list stores bare
// pointers to them.
template <typename Element, typename GetLink = DoublyLinkedListMemberGetLink<Element>>
class DoublyLinkedList {
public:
    bool IsEmpty() const { return fFirst == nullptr; }
    Element* First() const { return fFirst; }
    Element* Last() const { return fLast; }

    static Element* GetNext(Element* element) { return sGetLink(element)->next; }
    static Element* GetPrevious(Element* element) { return sGetLink(element)->previous; }

    void Add(Element* element) { InsertBefore(nullptr, element); }

    void Insert(Element* element, bool back = true)
    {
        // On an empty list both branches do the same, as fFirst is null and a null `before`
        // appends.
        if (back)
            InsertBefore(nullptr, element);
        else
            InsertBefore(fFirst, element);
    }

    // Inserts before `before`; a null `before` appends.
    void InsertBefore(Element* before, Element* element)
    {
        auto* link = sGetLink(element);
        link->next = before;
        if (before == nullptr) {
            link->previous = fLast;
            if (fLast != nullptr)
                sGetLink(fLast)->next = element;
            else
                fFirst = element;
            fLast = element;
        } else {
            // Inserting B before C in A, C sets B's neighbours to A and C, then A's next and C's
            // previous to B. The old previous must be read before it is overwritten at the end.
            auto* beforeLink = sGetLink(before);
            link->previous = beforeLink->previous;
            if (beforeLink->previous != nullptr)
                sGetLink(beforeLink->previous)->next = element;
            else
                fFirst = element;
            beforeLink->previous = element;
        }
    }

    void Remove(Element* element)
    {
        // The element must be in this list. One with two null links is taken for the sole member,
        // which sets both fFirst and fLast to null.
        auto* link = sGetLink(element);
        if (link->previous != nullptr)
            sGetLink(link->previous)->next = link->next;
        else
            fFirst = link->next;
        if (link->next != nullptr)
            sGetLink(link->next)->previous = link->previous;
        else
            fLast = link->previous;
        // Cleared last, because the neighbours were joined using these values.
        link->next = link->previous = nullptr;
    }

    Element* RemoveHead()
    {
        Element* element = fFirst;
        if (element != nullptr)
            Remove(element);
        return element;
    }

    int32_t Count() const
    {
        // Walks the whole list, as no counter is kept; IsEmpty() is the cheap test.
        int32_t count = 0;
        for (Element* element = fFirst; element != nullptr; element = GetNext(element))
            count++;
        return count;
    }

private:
    // Static so that GetNext() and GetPrevious() work without a list object; the functor must
    // therefore carry no state per list.
    static inline GetLink sGetLink{};
    Element* fFirst = nullptr;
    Element* fLast = nullptr;
};

#endif
