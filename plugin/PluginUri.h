#pragma once

// The plugin's identity; bundle/xolr4.ttl names the plugin by the same URI.
#define XOLR4_URI "https://xolr4.dev/plugins/xolr4"
