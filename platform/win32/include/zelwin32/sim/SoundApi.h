// Placeholder: filled in next.
#pragma once
