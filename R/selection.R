# What every reader of genotype files shares: the files of a fileset, and
# the SNPs, individuals and phenotype a call asks for (snps, chr, from, to,
# keep, pheno), chosen from the tables of the whole file with the same rules
# and messages whichever format the genotypes come in.

# The files of a fileset from its prefix (a path ending in the genotype
# file's extension too), each checked to exist and be a plain file.
filesetFiles <- function(prefix, extensions, kind) {
  if (!is.character(prefix) || length(prefix) != 1L || is.na(prefix)) {
    stopArg("'prefix' must be a single file path")
  }
  prefix <- sub(paste0("\\", extensions[1], "$"), "", prefix)
  files <- paste0(prefix, extensions)
  absent <- files[!file.exists(files)]
  if (length(absent)) {
    stopArg("'prefix' names no complete ", kind, " fileset: missing ", paste(absent, collapse = ", "))
  }
  for (f in files) checkPlainFile(f)
  files
}

# Directories and empty files are named as such, before anything is read;
# an empty .bed file is left to the .bed reader to describe.
checkPlainFile <- function(file) {
  if (dir.exists(file)) stopArg("'", file, "' is a directory, not a PLINK file")
  if (isTRUE(file.size(file) == 0) && !grepl("\\.bed$", file)) stopArg("'", file, "' is empty")
}

# The individuals and phenotype of a call: the lines of the .fam-like
# table `fam` to read (`rows`, file order) and their phenotype (status and
# trait, see phenotypeOf()), from `pheno` when given, else from the table's
# own `pheno` column (NA throughout where the file holds none).
individualSelection <- function(fam, keep, pheno, phenoColumn, famFile) {
  rows <- plinkKeep(fam, keep, famFile)
  phenotype <- if (!is.null(pheno)) {
    phenoFile(pheno, phenoColumn, fam, famFile)
  } else if (!all(is.na(fam$pheno))) {
    famPhenotype(fam$pheno, famFile)
  } else {
    list(status = rep(NA_real_, nrow(fam)), trait = NULL)
  }
  list(rows = rows, status = phenotype$status[rows], trait = phenotype$trait[rows])
}

# Line numbers of a .bim-like table to read: the SNPs asked for, in file order.
plinkSnps <- function(bim, snps, chr, from, to) {
  chosen <- rep(TRUE, nrow(bim))
  if (!is.null(snps)) chosen <- seq_len(nrow(bim)) %in% subsetIndex(snps, bim$id, nrow(bim), "SNPs")
  if (!is.null(chr)) chosen <- chosen & bim$chr %in% as.character(chr)
  if (!is.null(from)) chosen <- chosen & bim$pos >= checkPosition(from, "from")
  if (!is.null(to)) chosen <- chosen & bim$pos <= checkPosition(to, "to")
  if (!any(chosen)) stopArg("no SNP of the fileset is in the chosen 'snps', 'chr', 'from' and 'to'")
  which(chosen)
}

checkPosition <- function(x, arg) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x)) stopArg("'", arg, "' must be one base-pair position")
  x
}

# Line numbers of a .fam-like table to read, in file order.
plinkKeep <- function(fam, keep, famFile) {
  if (is.null(keep)) return(seq_len(nrow(fam)))
  if (is.data.frame(keep) || is.matrix(keep)) {
    if (ncol(keep) < 2L) stopArg("'keep' as a table needs family and individual identifiers")
    wanted <- paste(keep[, 1], keep[, 2])
    found <- wanted %in% paste(fam$fam, fam$id)
    if (any(found) && !all(found)) {
      warning("'keep' lists ", sum(!found), if (sum(!found) == 1L) " individual" else " individuals",
              " (family and individual identifiers) that '", famFile, "' does not: ",
              listSome(unique(wanted[!found])), "; they are left out", call. = FALSE)
    }
    rows <- which(paste(fam$fam, fam$id) %in% wanted)
  } else {
    rows <- sort(unique(subsetIndex(keep, fam$id, nrow(fam), "individuals")))
  }
  if (!length(rows)) stopArg("'keep' names no individual of the fileset")
  rows
}

# The object of the SNPs `columns` of `bim` and the individuals `chosen`
# (individualSelection()) of `fam`, their genotypes `packed`.
selectedData <- function(packed, bim, columns, fam, chosen, source = NULL) {
  # Tables kept whole are not copied.
  if (!identical(columns, seq_len(nrow(bim)))) bim <- bim[columns, , drop = FALSE]
  if (!identical(chosen$rows, seq_len(nrow(fam)))) fam <- fam[chosen$rows, , drop = FALSE]
  rownames(bim) <- rownames(fam) <- NULL
  newData(packed, chosen$status, bim$id, individualIds(fam), bim, fam, source, trait = chosen$trait)
}

# Genotypes read and packed per block: a block's dense counts stay small
# next to the packed genotypes, and small enough (256 KB of integers) that
# R's allocations of them reuse memory; blocks of 2^20 values read a .pgen
# file a fifth slower.
kCountValues <- 2^16

# Writes a .bed file of the SNPs `records` of `individuals` individuals,
# whose .bed bytes `bytesOf` gives for a block of them.
writeBedBlocks <- function(path, records, individuals, bytesOf) {
  out <- file(path, "wb")
  on.exit(close(out))
  writeBin(as.raw(c(0x6c, 0x1b, 0x01)), out)
  block <- max(1L, kCountValues %/% max(1L, individuals))
  for (start in seq(1L, length(records), by = block)) {
    writeBin(bytesOf(records[start:min(length(records), start + block - 1L)]), out)
  }
}

# The .bed bytes of a matrix of A1 counts (0, 1, 2, NA; a column per SNP).
bedBytes <- function(counts) {
  bytes <- .Call("mdrBedFromCounts", counts, PACKAGE = "Varnok")
  if (!is.raw(bytes)) stop("counts other than 0, 1, 2 and NA in column ", bytes)
  bytes
}
