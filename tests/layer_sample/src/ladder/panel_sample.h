// Sample for the layer check: a header of the ladder layer.
#pragma once
