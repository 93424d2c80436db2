// core/list.h: circular doubly linked lists whose elements start with {next, prev}.
//
// An element type puts a `list_link` first and stays standard-layout, so a pointer to
// the link is a pointer to the element. Nothing here allocates: callers allocate and
// free the elements. The head is a bare list_link that points at itself when empty.
#pragma once

#include <cstddef>
#include <type_traits>

struct list_link {
    list_link *next;
    list_link *prev;
};

// An empty head, for static heads: `list_link timers = LIST_HEAD_INIT(timers);`.
#define LIST_HEAD_INIT(head) {&(head), &(head)}

inline void list_init(list_link &head) { head.next = head.prev = &head; }
inline bool list_empty(const list_link &head) { return head.next == &head; }

// Inserts item right after at: after the head, the list reads newest first.
inline void list_insert_after(list_link *at, list_link *item)
{
    item->prev = at;
    item->next = at->next;
    at->next->prev = item;
    at->next = item;
}

// Inserts item right before at: before the head, the item is appended at the end.
inline void list_insert_before(list_link *at, list_link *item)
{
    list_insert_after(at->prev, item);
}

inline void list_add_first(list_link &head, list_link *item) { list_insert_after(&head, item); }
inline void list_add_last(list_link &head, list_link *item) { list_insert_before(&head, item); }

// Joins the neighbours of item; item's own links are left dangling.
inline void list_unlink(list_link *item)
{
    item->prev->next = item->next;
    item->next->prev = item->prev;
}

inline int list_size(const list_link &head)
{
    int n = 0;
    for (const list_link *l = head.next; l != &head; l = l->next) n++;
    return n;
}

// The element whose first member is link.
template <class T> T *list_item(list_link *link)
{
    static_assert(std::is_standard_layout_v<T>, "list elements must be standard-layout");
    return reinterpret_cast<T *>(link);
}

template <class T> list_link *list_link_of(T *item)
{
    static_assert(std::is_standard_layout_v<T>, "list elements must be standard-layout");
    return reinterpret_cast<list_link *>(item);
}

// Walks the elements from head.next forwards. The next link is read before the body
// runs, so the body may unlink and free the current element (but no other).
template <class T> class list_elements {
public:
    explicit list_elements(list_link &head) : head_(&head) {}

    class iterator {
    public:
        iterator(list_link *at, list_link *head) : at_(at), next_(at == head ? at : at->next) {}
        T *operator*() const { return list_item<T>(at_); }
        iterator &operator++()
        {
            at_ = next_;
            next_ = next_->next;
            return *this;
        }
        bool operator!=(const iterator &other) const { return at_ != other.at_; }

    private:
        list_link *at_;
        list_link *next_;
    };

    iterator begin() const { return iterator(head_->next, head_); }
    iterator end() const { return iterator(head_, head_); }

private:
    list_link *head_;
};
