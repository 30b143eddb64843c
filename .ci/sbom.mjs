// Validates each CycloneDX 1.6 JSON file named against the schema, with
// the CycloneDX library's strict validator; prints each file's errors.
import { readFile } from 'node:fs/promises';
import { Spec, Validation } from '@cyclonedx/cyclonedx-library';

const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot6);
let failed = 0;
for (const file of process.argv.slice(2)) {
    const errors = await validator.validate(await readFile(file, 'utf8'));
    if (errors !== null) {
        failed++;
        console.log(`${file}: ${JSON.stringify(errors)}`);
    }
}
process.exit(failed ? 1 : 0);
