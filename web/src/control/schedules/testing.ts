// A schedule for tests: Sunday 10:00 in Berlin for one venue of one host.
import type { ScheduleRecord } from './schedules';

export function schedule(overrides: Partial<ScheduleRecord> = {}): ScheduleRecord {
  return {
    id: 'sch-1',
    environment: 'prod',
    region: 'eu',
    userId: 'host-1',
    name: 'Sunday service',
    venueId: 'venue-1',
    weekday: 'SUN',
    hour: 10,
    minute: 0,
    timeZone: 'Europe/Berlin',
    nameTemplate: '',
    enabled: true,
    autoStart: true,
    ...overrides,
  };
}
