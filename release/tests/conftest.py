import sys
from pathlib import Path

# The release's modules are scripts in release/, not an installed package.
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))
