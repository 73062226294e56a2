// The component base: an owner and the design-mode flag inherited from it.
#include <platform/vcl.h>

TComponent::TComponent(TComponent* AOwner)
    : FOwner(AOwner), FDesigning(AOwner != nullptr && AOwner->Designing()) {}

TComponent::~TComponent() = default;
