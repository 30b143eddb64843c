from numbered_lines import main

main()
