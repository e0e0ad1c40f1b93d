/*
 * Keeps a tree of components in which an owner frees its children, and links between partners that
 * tell one when the other is destroyed. Children sit in unique_ptrs but may also be deleted
 * directly, so each way out of the list releases or detaches the child to have it freed once.
 * Insertions and removals travel down the tree through Notification. The rest raises database
 * errors prefixed with a component's name and passes exceptions to one process-wide handler behind
 * a mutex.
 */
#include "platform/db/Component.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/text/Errors.h"
#include "platform/text/Exception.h"

namespace platform {

// ClassName is virtual, so the text names the actual classes of both objects.
void TPersistent::Assign(const TPersistent* Source) {
    std::string sourceName = Source != nullptr ? Source->ClassName() : std::string("nil");
    std::string destName = ClassName();
    auto text = Format(u"Cannot assign a %s to a %s", {sourceName, destName});
    throw EConversionError(text.value_or(u"Cannot assign a %s to a %s"));
}

// Joins the owner while only the base part exists: a handler that hears opInsert now must not use
// the component as its derived class.
TComponent::TComponent(TComponent* AOwner) {
    if (AOwner == nullptr) return;
    try {
        AOwner->InsertComponent(this);
    } catch (...) {
        // The owner refused it: the list lets go, so that only the failed
        // construction frees the memory.
        auto& list = AOwner->FComponents;
        auto it = std::find_if(list.begin(), list.end(),
                               [&](const std::unique_ptr<TComponent>& p) { return p.get() == this; });
        if (it != list.end()) {
            it->release();
            list.erase(it);
        }
        FOwner = nullptr;
        throw;
    }
}

// Derived destructors have already run, so those notified may use no more than the base part.
// Partners are told while the children still exist, and the owner comes last.
TComponent::~TComponent() {
    Destroying();
    // Partners hear of this one going; their links to it go first.
    while (!FFreeNotifies.empty()) {
        // Taken off the list before the call, so the partner's handler may change the links; the
        // loop looks at the list afresh each time.
        TComponent* partner = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        partner->DropFreeLink(this);
        partner->Notification(this, opRemove);
    }
    // Owned components, last added first; each leaves the list before it goes.
    while (!FComponents.empty()) {
        std::unique_ptr<TComponent> child = std::move(FComponents.back());
        FComponents.pop_back();
        // Without an owner the child's destructor skips RemoveComponent, so its remaining siblings
        // get no opRemove for it.
        child->FOwner = nullptr;
        child.reset();
    }
    if (FOwner != nullptr) FOwner->RemoveComponent(this);
}

void TComponent::SetName(const std::u16string& Value) { FName = Value; }

TComponent* TComponent::Components(int i) const {
    if (i < 0 || i >= ComponentCount()) throw EListError(i);
    return FComponents[static_cast<size_t>(i)].get();
}

// The list owns the component from the first line on, which is why the constructor has to take it
// back if a notification throws.
void TComponent::InsertComponent(TComponent* AComponent) {
    FComponents.emplace_back(AComponent);
    AComponent->FOwner = this;
    Notification(AComponent, opInsert);
}

// Called from the component's destructor. The notification goes round while the component is still
// listed; the entry is given up afterwards.
void TComponent::RemoveComponent(TComponent* AComponent) {
    Notification(AComponent, opRemove);
    auto it = std::find_if(FComponents.begin(), FComponents.end(),
                           [&](const std::unique_ptr<TComponent>& p) { return p.get() == AComponent; });
    if (it != FComponents.end()) {
        it->release();  // the component is being destroyed by its own destructor
        FComponents.erase(it);
    }
    AComponent->FOwner = nullptr;
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
    if (Operation == opRemove && AComponent != nullptr) DropFreeLink(AComponent);
    // Last first, by position, so that a handler that destroys a component of
    // this list ends no walk; the component itself is not told of itself.
    for (size_t i = FComponents.size(); i-- > 0;) {
        // A handler may have shortened the list: if only two are left when i is 3, positions 3 and
        // 2 are skipped and the walk goes on at 1.
        if (i >= FComponents.size()) continue;
        TComponent* child = FComponents[i].get();
        if (child != AComponent) child->Notification(AComponent, Operation);
    }
}

// Links both sides, since either may go first. The searches keep a repeated call from adding a
// second entry.
void TComponent::FreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr || AComponent == this) return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
        AComponent->FFreeNotifies.end())
        AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
    if (AComponent == nullptr) return;
    DropFreeLink(AComponent);
    AComponent->DropFreeLink(this);
}

// Clears one direction only; RemoveFreeNotification calls it on both sides.
void TComponent::DropFreeLink(TComponent* AComponent) {
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent), FFreeNotifies.end());
}

namespace {

std::u16string WithComponentName(std::u16string text, const TComponent* component) {
    if (component == nullptr || component->Name().empty()) return text;
    return component->Name() + u": " + text;
}

struct HandlerSlot {
    std::mutex Lock;
    TExceptionHandler Handler;
};

HandlerSlot& Slot() {
    static HandlerSlot slot;  // made on first use, never by a static initialiser
    return slot;
}

}  // namespace

void DatabaseError(std::u16string_view Text, const TComponent* Component) {
    throw EDatabaseError(WithComponentName(std::u16string(Text), Component));
}

void DatabaseErrorFmt(std::u16string_view Pattern, std::initializer_list<FormatArg> Args,
                      const TComponent* Component) {
    auto text = Format(Pattern, Args);
    throw EDatabaseError(WithComponentName(text ? std::move(*text) : std::u16string(Pattern), Component));
}

void HandleException(TPersistent* Sender, const std::exception& E) noexcept {
    TExceptionHandler handler;
    {
        // The handler is copied under the lock and called without it, so it may itself call
        // SetExceptionHandler without blocking on the mutex.
        HandlerSlot& slot = Slot();
        std::lock_guard<std::mutex> guard(slot.Lock);
        handler = slot.Handler;
    }
    if (handler) {
        try {
            handler(Sender, E);
            return;
        } catch (...) {
            // a failing handler falls back to the default
        }
    }
    std::fputs(E.what(), stderr);
    std::fputc('\n', stderr);
}

// The returned handler lets a caller install its own for a while and put the former one back.
TExceptionHandler SetExceptionHandler(TExceptionHandler Handler) {
    HandlerSlot& slot = Slot();
    std::lock_guard<std::mutex> guard(slot.Lock);
    TExceptionHandler previous = std::move(slot.Handler);
    slot.Handler = std::move(Handler);
    return previous;
}

}  // namespace platform
