echo "end-to-end: pending"; exit 1
