# Shared by the benchmarks that render pages (sourced; WORK is the work folder): a minimal PPD
# for a model, a model of each dialect, one page's PostScript many times over, that job
# rendered as raster, and the median of a column of numbers.

ppd() {  # model file
  cat > "$2" <<PPD
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "BENCH.PPD"
*Manufacturer: "Velquin"
*Product: "(bench)"
*ModelName: "$1"
*NickName: "$1"
*ShortNickName: "bench"
PPD
}

repeat_page() {  # page count out: bench/pages/PAGE.ps COUNT times over, as one PostScript file
  i=0
  : > "$3"
  while [ $i -lt "$2" ]; do cat "bench/pages/$1.ps" >> "$3"; i=$((i + 1)); done
}

render_job() {  # page count out: bench/pages/PAGE.ps COUNT times over, as 600-dpi A4 raster
  repeat_page "$1" "$2" "$WORK/job.ps"
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 \
    -r600 -sPAPERSIZE=a4 -sOutputFile="$3" "$WORK/job.ps" > /dev/null 2>&1
  rm -f "$WORK/job.ps"
}

model() {  # dialect: a model of PLATFORM_C, PLATFORM_Z or PLATFORM_M
  case $1 in
    C) echo "Velquin LA31 Series" ;;
    Z) echo "Velquin RZ41 Series" ;;
    M) echo "Velquin TM10 Series" ;;
  esac
}

median() {  # numbers on standard input, with three decimals
  sort -g | awk '{v[NR] = $1} END {printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
